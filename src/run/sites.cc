/*
 * Works out where a site's API is and where its key comes from. site_settings picks a built-in
 * address by site name unless |portainer_url| is given, and passes either one through api_address.
 * It sets a secret-store key path only for the names "portainer" and "port". key_source turns
 * those settings into the text that messages show.
 */
#include "run/sites.h"

namespace pctl {

SiteSettings site_settings(const std::string& site,
                           const std::optional<std::string>& portainer_url) {
  SiteSettings settings;
  // Only "port" selects the second built-in address; every other name, unknown ones included, gets
  // the primary one.
  const char* built_in = site == "port" ? kSecondApiAddress : kPrimaryApiAddress;
  settings.base_url = api_address(portainer_url.value_or(built_in));
  if (site == "portainer" || site == "port") settings.key_path = site + "/token";
  return settings;
}

std::string api_address(const std::string& address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;  // refused later, as it is
  const std::size_t path_start = address.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string::npos) return address + "/api";
  const std::size_t path_end = address.find_first_of("?#", path_start);
  const std::string path = address.substr(path_start, path_end - path_start);
  if (!path.empty() && path != "/") return address;
  return address.substr(0, path_start) + "/api" +
         (path_end == std::string::npos ? "" : address.substr(path_end));
}

std::string key_source(const SiteSettings& settings) {
  if (settings.key_path) return "Vault secret secret/" + *settings.key_path + " (field value)";
  return "PORTAINER_TOKEN";
}

}  // namespace pctl
