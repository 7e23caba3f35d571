#include "util/shown_address.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(ShownAddressTest, PasswordsAndQueryValuesAreMaskedTheRestStays) {
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      {"http://alice:pw@host/message?token=Asecret", "http://alice:***@host/message?token=***"},
      {"https://127.0.0.1:9443/api", "https://127.0.0.1:9443/api"},
      {"https://bot@git.example/x.git", "https://bot@git.example/x.git"},
      {"https://bot:pat@git.example/x.git", "https://bot:***@git.example/x.git"},
      {"https://bot:@git.example/x.git", "https://bot:***@git.example/x.git"},
      {"http://u:p@ss:w@127.0.0.1:8200", "http://u:***@127.0.0.1:8200"},
      {"http://h:1/m?token=a&priority=&b=c=d&bare", "http://h:1/m?token=***&priority=&b=***&***"},
      {"http://h/m?token=x#frag", "http://h/m?token=***"},
      {"http://h#a:b@c", "http://h"},
      {"http://u:pw@h?x=1", "http://u:***@h?x=***"},
      {"ssh://git:pw@git.home.lan:2222/home/dc.git", "ssh://git:***@git.home.lan:2222/home/dc.git"},
      {"git@git.home.lan:home/docker-compose.git", "git@git.home.lan:home/docker-compose.git"},
      {"bot:pw@git.home.lan:home/dc.git", "bot:***@git.home.lan:home/dc.git"},
      {"/srv/git/docker-compose.git", "/srv/git/docker-compose.git"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_address(c.address), c.shown) << c.address;
}

TEST(ShownAddressTest, AComplaintQuotingTheAddressLosesItsCredentials) {
  const std::string address = "https://bot:pat-9@git.example/x.git?t=tok";
  EXPECT_EQ(with_address_masked("fatal: unable to access '" + address +
                                    "': refused; "
                                    "again 'https://bot:pat-9@git.example/x.git/'",
                                address),
            "fatal: unable to access 'https://bot:***@git.example/x.git?t=***': refused; "
            "again 'https://bot:***@git.example/x.git/'");
  EXPECT_EQ(with_address_masked("fatal: nope", "git@h:x.git"), "fatal: nope");
}

}  // namespace
}  // namespace pctl
