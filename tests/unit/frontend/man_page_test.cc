// The manual page stays true to the program: every option, every action, the version.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "frontend/actions.h"
#include "frontend/options.h"
#include "frontend/version.h"

namespace pctl {
namespace {

std::string man_page() {
  std::ifstream in(PCTL_MAN_PAGE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// |text| as roff spells it: every hyphen escaped.
std::string roff(std::string text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(ManPageTest, NamesEveryOptionAndActionOfTheProgram) {
  const std::string page = man_page();
  ASSERT_FALSE(page.empty()) << PCTL_MAN_PAGE;
  const std::string help = help_text("b");
  const std::regex option("(^|[ ,])(--?[A-Za-z][-A-Za-z]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    EXPECT_NE(page.find(roff((*it)[2])), std::string::npos) << (*it)[2];
  }
  for (const auto& action : action_table()) {
    EXPECT_NE(page.find(roff(std::string("portainerctl -a ") + action.name)), std::string::npos)
        << "no example of " << action.name;
  }
}

TEST(ManPageTest, VersionIsTheProjects) {
  EXPECT_STREQ(kVersion, PCTL_PROJECT_VERSION);
  EXPECT_NE(man_page().find(std::string("\"portainerctl ") + kVersion + "\""), std::string::npos);
}

}  // namespace
}  // namespace pctl
