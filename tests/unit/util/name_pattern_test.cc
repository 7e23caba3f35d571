#include "util/name_pattern.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(NamePatternTest, MatchesTheWholeNameShellStyle) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"nginx", "nginx", true},
           {"nginx", "nginx-proxy", false},  // an exact name is no prefix
           {"nginx", "my-nginx", false},
           {"nginx", "Nginx", false},  // case counts
           {"*-db", "web-db", true},
           {"*-db", "web", false},
           {"*-db", "web-db-1", false},  // the whole name
           {"*", "web", true},
           {"*", ".hidden", true},  // a leading "." is ordinary
           {"a*", "a/b", true},     // so is "/"
           {"web?", "web1", true},
           {"web?", "web", false},
           {"web?", "web12", false},
           {"web_[ab]", "web_a", true},
           {"web_[ab]", "web_c", false},
           {"web_[!ab]", "web_c", true},
           {"web_[a-c]", "web_b", true},
           {"[abc", "[abc", true},  // an unclosed "[" stands for itself
           {"[abc", "a", false},
           {"\\*", "*", true},
           {"\\*", "web", false},
           {"", "", true},
           {"", "web", false},
       }) {
    EXPECT_EQ(name_matches_pattern(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
  }
}

TEST(NamePatternTest, ExcludedWhenAnyPatternMatches) {
  const std::vector<std::string> patterns{"portainer", "*-db"};
  EXPECT_TRUE(is_excluded(patterns, "portainer"));
  EXPECT_TRUE(is_excluded(patterns, "web-db"));
  EXPECT_FALSE(is_excluded(patterns, "web"));
  EXPECT_FALSE(is_excluded({}, "web"));
  // A NUL would cut the C string short: "web\0x" must not match "web".
  EXPECT_FALSE(is_excluded({"web"}, std::string_view("web\0x", 5)));
}

}  // namespace
}  // namespace pctl
