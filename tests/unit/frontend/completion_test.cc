// The bash and zsh completions, each asked for completions by a real shell: bash sources the
// function and calls it; zsh runs its completion system in a pseudo-terminal (see
// tests/tools/zsh_completions.zsh).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "frontend/actions.h"
#include "frontend/option_table.h"
#include "support/sim_process.h"

namespace pctl {
namespace {

// Selects which script a test drives: the bash function sourced into bash -c, or the zsh helper
// run under zsh -f.
enum class Shell { kBash, kZsh };

// Collects the non-empty output lines as a set, so the order in which a shell prints candidates
// does not count, nor does the blank line printf gives for an empty COMPREPLY.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> words;
  std::istringstream lines(text);
  for (std::string word; std::getline(lines, word);) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

/// The words |shell| offers for the command line |line| with the cursor after its last word.
std::set<std::string> completions(Shell shell, const std::string& line, bool keep_equals = false) {
  testing::Environment env = testing::base_environment();
  // Only the bash script below reads KEEP_EQUALS; without it, --opt=value is split as readline
  // splits it by default.
  if (keep_equals) env["KEEP_EQUALS"] = "1";
  std::vector<std::string> argv;
  if (shell == Shell::kBash) {
    // Traced: "portainerctl --site=po" becomes COMP_WORDS (portainerctl --site = po) with
    // COMP_CWORD 3. A line ending in a space gains an empty current word, so completion starts a
    // new word.
    argv = {"bash", "-c",
            "source '" PCTL_SOURCE_DIR
            "/completion/portainerctl.bash'\n"
            "read -ra typed <<< \"$LINE\"\n"
            "[[ $LINE == *' ' ]] && typed+=('')\n"
            // As readline splits the line: "=" breaks a word (COMP_WORDBREAKS) and is one of
            // its own, unless KEEP_EQUALS takes it out of the breaks.
            "COMP_WORDS=()\n"
            "for w in \"${typed[@]}\"; do\n"
            "  if [[ -z $KEEP_EQUALS && $w == --*=* ]]; then\n"
            "    COMP_WORDS+=(\"${w%%=*}\" =); [[ -n ${w#*=} ]] && COMP_WORDS+=(\"${w#*=}\")\n"
            "  else COMP_WORDS+=(\"$w\"); fi\n"
            "done\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "_portainerctl\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n"};
    // The line reaches bash through the environment, so its quotes and spaces need no escaping
    // inside the script text.
    env["LINE"] = line;
  } else {
    argv = {"zsh", "-f", PCTL_SOURCE_DIR "/tests/tools/zsh_completions.zsh",
            PCTL_SOURCE_DIR "/completion", line};
  }
  // run_binary is given a 20-second limit for each shell invocation.
  testing::RunResult result =
      testing::run_binary(argv, env, std::nullopt, std::chrono::seconds(20));
  // EXPECT rather than ASSERT, so the output is still compared and a failure shows both the exit
  // status and the shell's stderr.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return lines_of(result.out);
}

// Each TEST_P below runs once per shell, and this member always uses the default, splitting form
// of the bash line.
class CompletionTest : public ::testing::TestWithParam<Shell> {
 protected:
  std::set<std::string> completions(const std::string& line) const {
    return pctl::completions(GetParam(), line);
  }
};

// The offered actions must equal action_table() exactly, so an action missing from either script
// fails. A prefix after --action, even behind another flag, narrows to the three list_ actions.
TEST_P(CompletionTest, ActionsAreTheProgramsOwn) {
  std::set<std::string> actions;
  for (const auto& action : action_table()) actions.insert(action.name);
  EXPECT_EQ(completions("portainerctl -a "), actions);
  EXPECT_EQ(completions("portainerctl -D --action list_"),
            (std::set<std::string>{"list_stacks", "list_endpoints", "list_containers"}));
}

// A bare "-" must offer every long name plus "-c" for each row with a non-zero short_name; "--st"
// must narrow to the two long names with that prefix.
TEST_P(CompletionTest, OptionsAreThoseOfTheOptionTable) {
  std::set<std::string> names;
  for (const OptionRow& row : option_table()) {
    names.insert(row.long_name);
    if (row.short_name != 0) names.insert(std::string("-") + row.short_name);
  }
  EXPECT_EQ(completions("portainerctl -"), names);
  EXPECT_EQ(completions("portainerctl --st"), (std::set<std::string>{"--stack", "--stack-mode"}));
}

// Each row with completion_words must offer the same words as "--opt ", "--opt=" and, where there
// is a short name, "-c ". Rows without them are skipped here and covered by the cases below.
TEST_P(CompletionTest, ValuesAreThoseOfTheOptionTableInEveryForm) {
  for (const OptionRow& row : option_table()) {
    if (row.completion_words == nullptr) continue;
    const std::vector<std::string> words = row.completion_words();
    const std::set<std::string> offered(words.begin(), words.end());
    std::vector<std::string> forms = {std::string(row.long_name) + " ",
                                      std::string(row.long_name) + "="};
    if (row.short_name != 0) forms.push_back(std::string("-") + row.short_name + " ");
    for (const auto& form : forms) {
      EXPECT_EQ(completions("portainerctl -D " + form), offered) << form;
    }
  }
  struct Case {
    const char* line;
    std::set<std::string> words;
  };
  // The first two cases check prefix filtering in the separate and "=" forms; the rest expect
  // nothing where a value is free text.
  const Case cases[] = {
      {"portainerctl --stack-mode s", {"swarm"}},
      {"portainerctl --deploy-mode=u", {"upload"}},
      {"portainerctl -e ", {}},
      {"portainerctl --endpoint-id=", {}},
      {"portainerctl --timeout=", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(completions(c.line), c.words) << c.line;
}

// With "=" not breaking words, the current word is "--site=po", so the candidates must carry the
// "--site=" prefix to replace the whole word. A new word after "--stack-mode=" is not its value
// and gets nothing.
TEST(BashCompletionTest, ValueAfterEqualsKeepsTheOptionWhenEqualsBreaksNoWord) {
  EXPECT_EQ(completions(Shell::kBash, "portainerctl --site=po", true),
            (std::set<std::string>{"--site=portainer", "--site=port"}));
  EXPECT_EQ(completions(Shell::kBash, "portainerctl --stack-mode= ", true),
            std::set<std::string>{});
}

/// zsh's option lines in _portainerctl: each option name with the message that heads its value
/// ("" for a flag).
std::map<std::string, std::string> zsh_value_messages() {
  std::ifstream in(PCTL_SOURCE_DIR "/completion/_portainerctl");
  std::map<std::string, std::string> messages;
  // Matches a two-space indented spec: an optional '(...)' exclusion list, then a brace group of
  // comma-separated names (group 1) or one quoted name (group 2), the bracketed description, and
  // an optional :message: (group 3). For example, "{-s,--stack=}'[..]:stack:" gives names
  // "-s,--stack=" and message "stack".
  const std::regex option_line(
      R"(^  (?:'\([^)]*\)')?(?:\{([^}]*)\}|'([^'\[]*))['"]?\[[^\]]*\](?::([^:]*):)?)");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, option_line)) continue;
    std::string names = match[1].matched ? match[1].str() : match[2].str();
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
      // A trailing '=' is dropped so that "--stack=" keys as the option table's long name; a
      // flag's unmatched group 3 yields "".
      if (!name.empty() && name.back() == '=') name.pop_back();
      messages[name] = match[3].str();
    }
  }
  return messages;
}

// The expected message is the lowercased value_name under both the long and the short name.
// Because the maps are compared whole, an option present in only one of table and script also
// fails.
TEST(ZshCompletionTest, ValueNamesAreThoseOfTheOptionTable) {
  std::map<std::string, std::string> expected;
  for (const OptionRow& row : option_table()) {
    std::string value = row.value_name;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    expected[row.long_name] = value;
    if (row.short_name != 0) expected[std::string("-") + row.short_name] = value;
  }
  EXPECT_EQ(zsh_value_messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(BashAndZsh, CompletionTest, ::testing::Values(Shell::kBash, Shell::kZsh),
                         [](const ::testing::TestParamInfo<Shell>& shell) {
                           // Names the instances by shell, so failures read as
                           // BashAndZsh/CompletionTest.X/Bash or .../Zsh.
                           return shell.param == Shell::kBash ? "Bash" : "Zsh";
                         });

}  // namespace
}  // namespace pctl
