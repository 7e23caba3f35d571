// The bash and zsh completions, each asked for completions by a real shell: bash sources the
// function and calls it; zsh runs its completion system in a pseudo-terminal (see
// tests/tools/zsh_completions.zsh).

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "frontend/actions.h"
#include "frontend/options.h"
#include "support/sim_process.h"

namespace pctl {
namespace {

enum class Shell { kBash, kZsh };

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> words;
  std::istringstream lines(text);
  for (std::string word; std::getline(lines, word);) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

/// The words |shell| offers for the command line |line| with the cursor after its last word.
std::set<std::string> completions(Shell shell, const std::string& line) {
  testing::Environment env = testing::base_environment();
  std::vector<std::string> argv;
  if (shell == Shell::kBash) {
    argv = {"bash", "-c",
            "source '" PCTL_SOURCE_DIR
            "/completion/portainerctl.bash'\n"
            "read -ra COMP_WORDS <<< \"$LINE\"\n"
            "[[ $LINE == *' ' ]] && COMP_WORDS+=('')\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_portainerctl\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n"};
    env["LINE"] = line;
  } else {
    argv = {"zsh", "-f", PCTL_SOURCE_DIR "/tests/tools/zsh_completions.zsh",
            PCTL_SOURCE_DIR "/completion", line};
  }
  testing::RunResult result =
      testing::run_binary(argv, env, std::nullopt, std::chrono::seconds(20));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return lines_of(result.out);
}

class CompletionTest : public ::testing::TestWithParam<Shell> {
 protected:
  std::set<std::string> completions(const std::string& line) const {
    return pctl::completions(GetParam(), line);
  }
};

TEST_P(CompletionTest, ActionsAreTheProgramsOwn) {
  std::set<std::string> actions;
  for (const auto& action : action_table()) actions.insert(action.name);
  EXPECT_EQ(completions("portainerctl -a "), actions);
  EXPECT_EQ(completions("portainerctl -D --action list_"),
            (std::set<std::string>{"list_stacks", "list_endpoints", "list_containers"}));
}

TEST_P(CompletionTest, OptionsAreThoseTheHelpLists) {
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

TEST_P(CompletionTest, ValuesOfSiteAndModes) {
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

INSTANTIATE_TEST_SUITE_P(BashAndZsh, CompletionTest, ::testing::Values(Shell::kBash, Shell::kZsh),
                         [](const ::testing::TestParamInfo<Shell>& shell) {
                           return shell.param == Shell::kBash ? "Bash" : "Zsh";
                         });

}  // namespace
}  // namespace pctl
