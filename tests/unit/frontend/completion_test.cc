// The bash completion, sourced in a bash child and asked for completions.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "frontend/actions.h"
#include "frontend/options.h"
#include "support/sim_process.h"

namespace pctl {
namespace {

/// The words bash offers for the command line |line| with the cursor after its last word.
std::set<std::string> completions(const std::string& line) {
  const std::string script = "source '" PCTL_SOURCE_DIR
                             "/completion/portainerctl.bash'\n"
                             "read -ra COMP_WORDS <<< \"$LINE\"\n"
                             "[[ $LINE == *' ' ]] && COMP_WORDS+=('')\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "_portainerctl\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  testing::Environment env = testing::base_environment();
  env["LINE"] = line;
  testing::RunResult result =
      testing::run_binary({"bash", "-c", script}, env, std::nullopt, std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::set<std::string> words;
  std::istringstream lines(result.out);
  for (std::string word; std::getline(lines, word);) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

TEST(CompletionTest, ActionsAreTheProgramsOwn) {
  std::set<std::string> actions;
  for (const auto& action : action_table()) actions.insert(action.name);
  EXPECT_EQ(completions("portainerctl -a "), actions);
  EXPECT_EQ(completions("portainerctl -D --action list_"),
            (std::set<std::string>{"list_stacks", "list_endpoints", "list_containers"}));
}

TEST(CompletionTest, OptionsAreThoseTheHelpLists) {
  std::set<std::string> listed;
  const std::string help = help_text("b");
  const std::regex option("(^|[ ,])(--?[A-Za-z][-A-Za-z]*)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[2]);
  }
  ASSERT_TRUE(listed.count("--dry-run"));
  EXPECT_EQ(completions("portainerctl -"), listed);
  EXPECT_EQ(completions("portainerctl --st"), (std::set<std::string>{"--stack", "--stack-mode"}));
}

TEST(CompletionTest, ValuesOfSiteAndModes) {
  struct Case {
    const char* line;
    std::set<std::string> words;
  };
  const Case cases[] = {
      {"portainerctl --site ", {"portainer", "port"}},
      {"portainerctl -m ", {"git", "upload"}},
      {"portainerctl --stack-mode s", {"swarm"}},
      {"portainerctl -e ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(completions(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace pctl
