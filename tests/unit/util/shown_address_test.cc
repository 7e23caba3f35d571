#include "util/shown_address.h"

#include <gtest/gtest.h>

#include "util/secret_values.h"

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
      {"http://h#a:b@c", "http://***@c"},
      // A password nobody percent-encoded: all up to the last "@" is user information.
      {"http://alice:pa#ss@host", "http://alice:***@host"},
      {"http://alice:pa/ss@host/x.git", "http://alice:***@host/x.git"},
      {"http://alice:pa?ss@host/x.git?t=1", "http://alice:***@host/x.git?t=***"},
      {"http://alice:p@s/s#x@host/x.git", "http://alice:***@host/x.git"},
      {"https://host/x?mail=a@b.c", "https://***@b.c"},
      {"http://:pw@", "http://:***@"},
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

// git quotes the address it was given (without the user information) with a "/" appended, and
// may quote others (a redirect's); every address in the text shows masked, the setting's too.
TEST(ShownAddressTest, EveryAddressInAComplaintIsMasked) {
  const std::string setting = "http://alice:pa#ss@h/x.git?token=abc";
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"fatal: repository 'http://h/x.git?token=abc/' not found",
       "fatal: repository 'http://h/x.git?token=***' not found"},
      {"fatal: unable to access \"https://u:pw@o/r?k=v\": 403; see <http://a:b@c/?d=e>",
       "fatal: unable to access \"https://u:***@o/r?k=***\": 403; see <http://a:***@c/?d=***>"},
      {"warning: redirecting to git+ssh://g:pw@h/x.git\nfatal: no",
       "warning: redirecting to git+ssh://g:***@h/x.git\nfatal: no"},
      {"fatal: " + setting + " gone", "fatal: http://alice:***@h/x.git?token=*** gone"},
      {"no address here: a://", "no address here: a://"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_addresses_masked(c.text, setting), c.shown) << c.text;
}

// A password given as a setting is masked by its value, as written and percent-encoded, whatever
// quotes it.
TEST(ShownAddressTest, PasswordsOfTheSettingsAreMaskedByValue) {
  forget_secret_values();
  mask_secret_value("pa#ss/w");
  mask_secret_value("ss/w");  // a value inside another: the longer goes first, whole
  EXPECT_EQ(with_secret_values_masked("user alice, password pa#ss/w or pa%23ss%2Fw; ss/w"),
            "user alice, password *** or ***; ***");
  EXPECT_EQ(with_addresses_masked("fatal: Authentication failed for pa#ss/w", "git@h:x.git"),
            "fatal: Authentication failed for ***");
  forget_secret_values();
  EXPECT_EQ(with_secret_values_masked("pa#ss/w"), "pa#ss/w");
}

// A short password is masked where it stands alone, not inside the words of a message.
TEST(ShownAddressTest, AShortPasswordIsMaskedOnlyWhereItStandsAlone) {
  forget_secret_values();
  mask_secret_value("pa");
  EXPECT_EQ(with_secret_values_masked("password pa for http://alice:pa@host, pa"),
            "password *** for http://alice:***@host, ***");
  EXPECT_EQ(with_secret_values_masked("pass papa"), "pass papa");
  forget_secret_values();
}

}  // namespace
}  // namespace pctl
