/*
 * Checks how a site's API address is derived. api_address adds "/api" to a URL whose path is empty
 * or just "/", and keeps user info, port, IPv6 brackets and query. It leaves any other path, and
 * text that is not a URL, unchanged. site_settings picks an address and token source per site name
 * or runs a given URL through the same rule, and read_settings takes PORTAINER_URL from the
 * environment.
 */
#include "run/sites.h"

#include <gtest/gtest.h>

#include "run/settings.h"
#include "support/fake_platform.h"

namespace pctl {
namespace {

TEST(SitesTest, AnAddressWithoutAPathGetsApiAndAnyOtherIsKept) {
  struct Case {
    const char* given;
    const char* used;
  };
  const Case cases[] = {
      {"https://pt.example:9443", "https://pt.example:9443/api"},
      {"https://pt.example:9443/", "https://pt.example:9443/api"},
      {"http://pt.example", "http://pt.example/api"},
      {"https://user:pw@pt.example:9443/", "https://user:pw@pt.example:9443/api"},
      {"https://pt.example:9443?x=1", "https://pt.example:9443/api?x=1"},
      {"https://[::1]:9443", "https://[::1]:9443/api"},
      {"https://pt.example:9443/api", "https://pt.example:9443/api"},
      {"https://pt.example:9443/api/", "https://pt.example:9443/api/"},
      {"https://pt.example/portainer/api", "https://pt.example/portainer/api"},
      {"https://pt.example/portainer", "https://pt.example/portainer"},  // kept: its 404 says more
      {"pt.example:9443", "pt.example:9443"},  // not a URL: refused as it is when used
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_address(c.given), c.used) << c.given;
  }
}

TEST(SitesTest, PortainerUrlGoesThroughTheAddressRuleAndEachKeyNamesItsSource) {
  // Without a given URL, "portainer" and "port" get their built-in addresses, and key_source names
  // a Vault path per site; "lab" reads PORTAINER_TOKEN instead.
  EXPECT_EQ(site_settings("portainer", std::nullopt).base_url, kPrimaryApiAddress);
  EXPECT_EQ(site_settings("port", std::nullopt).base_url, kSecondApiAddress);
  EXPECT_EQ(key_source(site_settings("portainer", std::nullopt)),
            "Vault secret secret/portainer/token (field value)");
  EXPECT_EQ(key_source(site_settings("port", std::nullopt)),
            "Vault secret secret/port/token (field value)");
  EXPECT_EQ(key_source(site_settings("lab", std::nullopt)), "PORTAINER_TOKEN");
  EXPECT_EQ(site_settings("lab", "https://pt.example:9443/").base_url,
            "https://pt.example:9443/api");
  // The run reads PORTAINER_URL once, with the other settings.
  testing::FakePlatform fake;
  // An unset variable gives nullopt, and a set one is stored exactly as given, trailing slash
  // included; the "/api" rule is applied later by site_settings.
  EXPECT_EQ(read_settings(fake.env).portainer_url, std::nullopt);
  fake.env.set("PORTAINER_URL", "https://pt.example:9443/");
  EXPECT_EQ(read_settings(fake.env).portainer_url, "https://pt.example:9443/");
}

}  // namespace
}  // namespace pctl
