/*
 * Tests the command-line parser. parse_command_line takes the words and a default base URL and
 * returns either Args or a CommandLineExit that holds an exit code and text. These cases pin the
 * accepted spellings (long names, unique long prefixes, short names, bundled short flags, attached
 * values), the defaults, the checks on timeout and mode values, and the usage refusals with code
 * 2. The help text is checked row by row against option_table. expand_long_option_prefixes and
 * names_long_flag are tested on their own, and both stop looking at "--".
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "frontend/option_table.h"

namespace pctl {
namespace {

Args parse_ok(const std::vector<std::string>& words) {
  auto result = parse_command_line(words, "http://base/api");
  if (auto* exit = std::get_if<CommandLineExit>(&result)) {
    ADD_FAILURE() << "refused: " << exit->text;
    return Args{};
  }
  return std::get<Args>(result);
}

// With no words, every optional field stays unset and only the fixed defaults apply: deploy mode
// git, timeout 10, excluded portainer and nginx, and every flag off.
TEST(OptionsTest, DefaultsWhenNothingIsGiven) {
  Args args = parse_ok({});
  EXPECT_EQ(args.base, "http://base/api");
  EXPECT_FALSE(args.site);
  EXPECT_FALSE(args.endpoint_id);
  EXPECT_FALSE(args.stack);
  EXPECT_FALSE(args.action);
  EXPECT_FALSE(args.stack_mode);
  EXPECT_EQ(args.deploy_mode, "git");
  EXPECT_EQ(args.timeout, 10);
  EXPECT_EQ(args.excluded, (std::vector<std::string>{"portainer", "nginx"}));
  EXPECT_FALSE(args.autostart || args.update || args.debug || args.launcher || args.gpu);
}

TEST(OptionsTest, LongShortPrefixedAndBundledForms) {
  // The words mix every form. "--end" is a unique prefix of --endpoint-id, "-ZuD" bundles three
  // flags, "-tport" attaches the value of -t, "--tim=5" attaches a value to a prefix, and
  // "--stack-m" expands to --stack-mode. -s takes the following words up to the next option, so
  // nginx and pihole both land in stack. The final -e with "" overrides vm01.
  Args args = parse_ok({"--end",       "vm01", "-s",     "nginx",   "pihole",    "-a",
                        "list_stacks", "-ZuD", "-tport", "--tim=5", "--stack-m", "swarm",
                        "-E",          "x",    "--deb",  "-L",      "-g",        "-i",
                        "svc",         "-m",   "upload", "-e",      ""});
  EXPECT_EQ(args.endpoint_id, "");  // the last value wins, and empty differs from absent
  EXPECT_EQ(args.stack, (std::vector<std::string>{"nginx", "pihole"}));
  EXPECT_EQ(args.action, "list_stacks");
  EXPECT_TRUE(args.autostart && args.update && args.debug && args.launcher && args.gpu);
  EXPECT_EQ(args.site, "port");
  EXPECT_EQ(args.timeout, 5);
  EXPECT_EQ(args.stack_mode, "swarm");
  EXPECT_EQ(args.excluded, std::vector<std::string>{"x"});
  EXPECT_EQ(args.service_id, "svc");
  EXPECT_EQ(args.deploy_mode, "upload");
}

// A second --stack replaces the first group instead of appending to it, so "a" is dropped.
TEST(OptionsTest, RepeatedListOptionKeepsTheLastGroup) {
  Args args = parse_ok({"--stack", "a", "--stack", "b", "c"});
  EXPECT_EQ(args.stack, (std::vector<std::string>{"b", "c"}));
}

// Brackets, commas, dashes and glob characters pass through untouched, so -E values are never
// split or expanded. The last case shows a later -E replacing "a", and -a ending the value group.
TEST(OptionsTest, ExcludedPatternsArriveAsTyped) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> excluded;
  };
  const Case cases[] = {
      {{"-E", "[abc]"}, {"[abc]"}},
      {{"-E", "[gitea]"}, {"[gitea]"}},
      {{"-E", "[web,db]"}, {"[web,db]"}},
      {{"--excluded=[a,b]"}, {"[a,b]"}},
      {{"-E[x]"}, {"[x]"}},
      {{"-E", "[]"}, {"[]"}},
      {{"-E", "a,b"}, {"a,b"}},
      {{"-E", "[g]itea", "web-*", "[!n]ginx"}, {"[g]itea", "web-*", "[!n]ginx"}},
      {{"-E", "a", "-E", "[b]", "[c]", "-a", "x"}, {"[b]", "[c]"}},
  };
  // The trace prints the first and last word, which is enough to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ok(c.words).excluded, c.excluded) << c.words[0] << " " << c.words.back();
  }
  // A many-valued option shows its value name followed by " ...", then two blanks before the
  // description.
  EXPECT_NE(help_text("b").find("  -E,--excluded PATTERN ...  "), std::string::npos);
}

// Each line is refused for a different reason: an unknown option, an ambiguous prefix, a bad
// timeout, a list or value option with no value, an option word where a value is due, and a stray
// positional word. Each one ends with code 2 and text that begins with the usage line.
TEST(OptionsTest, RefusedCommandLinesExitWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--s", "x"},
      {"--timeout", "abc"},
      {"--timeout", "2.5"},
      {"--timeout", "0"},
      {"--stack"},
      {"--excluded"},
      {"-a"},
      {"--stack", "-a", "x"},
      {"stray"},
  };
  for (const auto& words : cases) {
    auto result = parse_command_line(words, "b");
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << words[0];
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.code, 2) << words[0];
    EXPECT_EQ(exit.text.rfind("usage: portainerctl", 0), 0u) << exit.text;
  }
  // "--s" is a prefix of four long options, and the message names every one of them.
  auto ambiguous = std::get<CommandLineExit>(parse_command_line({"--s", "x"}, "b"));
  EXPECT_NE(ambiguous.text.find("ambiguous option: --s could match --site, --service-id, --stack, "
                                "--stack-mode"),
            std::string::npos)
      << ambiguous.text;
}

// "--endpoint-id=" gives an empty value instead of taking "-D" as its value, so -D still sets
// debug. The same holds for "--site=" before -a.
TEST(OptionsTest, EmptyAttachedValueIsEmptyNeverTheNextWord) {
  Args args = parse_ok({"--endpoint-id=", "-D", "--site=", "-a", "x"});
  EXPECT_EQ(args.endpoint_id, "");
  EXPECT_TRUE(args.debug);
  EXPECT_EQ(args.site, "");
  EXPECT_EQ(args.action, "x");
}

// Leading zeros read as decimal, so "08" is 8 and "010" is 10. The refused values are hex, zero, a
// negative, an exponent, an 11-digit number and a lone blank. Each gets the same error line, with
// the value quoted exactly as typed.
TEST(OptionsTest, TimeoutIsDecimalWholeSeconds) {
  EXPECT_EQ(parse_ok({"--timeout", "08"}).timeout, 8);
  EXPECT_EQ(parse_ok({"--timeout=010"}).timeout, 10);
  for (const char* refused : {"0x10", "0", "-1", "1e3", "99999999999", " "}) {
    auto result = parse_command_line({"--timeout", refused}, "b");
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << refused;
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.code, 2);
    EXPECT_NE(exit.text.find("argument --timeout: invalid value '" + std::string(refused) +
                             "': a whole number of seconds, at least 1\n"),
              std::string::npos)
        << exit.text;
  }
}

// Modes are compared exactly and are case-sensitive, so "Git", "Swarm" and the empty value are
// refused. The escape byte in the value appears as '?' in the error line. When only -w is given,
// deploy mode stays git.
TEST(OptionsTest, ModesAreOnlyTheKnownValues) {
  struct Case {
    std::vector<std::string> words;
    std::string outcome;  // "deploy mode/stack mode" when accepted, else the error line
  };
  const Case cases[] = {
      {{"-m", "Git"},
       "argument -m/--deploy-mode: invalid value 'Git': choose git, upload or file\n"},
      {{"--deploy-mode="},
       "argument -m/--deploy-mode: invalid value '': choose git, upload or file\n"},
      {{"-w", "Swarm"},
       "argument -w/--stack-mode: invalid value 'Swarm': choose swarm or compose\n"},
      {{"--stack-mode", ""},
       "argument -w/--stack-mode: invalid value '': choose swarm or compose\n"},
      {{"-w", "swarm\x1b[2J"},
       "argument -w/--stack-mode: invalid value 'swarm?[2J': choose swarm or compose\n"},
      {{"-m", "git"}, "git/"},
      {{"-m", "upload"}, "upload/"},
      {{"--deploy-m", "file"}, "file/"},
      {{"-w", "swarm"}, "git/swarm"},
      {{"-w", "compose", "-m", "upload"}, "upload/compose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    auto result = parse_command_line(c.words, "b");
    if (const auto* args = std::get_if<Args>(&result)) {
      // For example, {"-w","swarm"} gives "git" + "/" + "swarm", and {"-m","upload"} gives
      // "upload/" because the stack mode is unset.
      EXPECT_EQ(args->deploy_mode + "/" + args->stack_mode.value_or(""), c.outcome);
      continue;
    }
    const auto& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.text.rfind("usage: portainerctl", 0), 0u) << exit.text;
    EXPECT_NE(exit.text.find("portainerctl: error: " + c.outcome), std::string::npos) << exit.text;
  }
}

// Stray words are collected across options: the "-D" between them does not stop collection. All
// three are reported on one line in the order typed.
TEST(OptionsTest, UnexpectedWordsAreListedInTheOrderTyped) {
  auto result = parse_command_line({"one", "-D", "two", "three"}, "b");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
  const auto& exit = std::get<CommandLineExit>(result);
  EXPECT_NE(exit.text.find("error: The following arguments were not expected: one two three\n"),
            std::string::npos)
      << exit.text;
}

// "--he" expands to --help, which ends with code 0. The description is kept byte for byte,
// including its quote character, its trailing blanks and the blank-only line after the version
// line.
TEST(OptionsTest, HelpKeepsTheDescriptionAsWritten) {
  auto result = parse_command_line({"--he"}, "b");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
  const auto& help = std::get<CommandLineExit>(result);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.text.rfind("Portainer helper - use env vars or pass credentials.\"        \n"
                            "version: 0.1.62\n    \n",
                            0),
            0u)
      << help.text;
  // Each option description appears somewhere in the help.
  for (const char* line :
       {"Base URL for Portainer (ENV: PORTAINER_URL)", "Site",
        "Endpoint ID to limit stack operations", "Exclude from update", "Request timeout seconds",
        "Stack ID for operations", "Deploy mode", "Stack mode", "Action to perform",
        "Auto-start created stacks", "Update service if it exists",
        "Service ID to limit service operations"}) {
    EXPECT_NE(help.text.find(line), std::string::npos) << line;
  }
}

// Each help line that starts with "  -" is split into two parts. The option column runs from
// column 2 to the first double blank, and the description starts at the next non-blank character.
// The map must equal the one built from option_table, so the help can neither miss nor add an
// option.
TEST(OptionsTest, HelpDescribesEveryOptionOfTheTableAndPointsToTheManual) {
  const std::string help = help_text("b");
  std::istringstream lines(help);
  std::map<std::string, std::string> described;  // the option's column, then its description
  for (std::string line; std::getline(lines, line);) {
    const std::size_t gap = line.find("  ", 2);
    if (line.rfind("  -", 0) == 0 && gap != std::string::npos) {
      const std::size_t text = line.find_first_not_of(' ', gap);
      described[line.substr(2, gap - 2)] = text == std::string::npos ? "" : line.substr(text);
    }
  }
  std::map<std::string, std::string> expected;
  for (const OptionRow& row : option_table()) {
    // Builds the column the same way: the short name and a comma when present, the long name, the
    // value name unless the row is a flag, and " ..." for many values. For example, the -E row
    // gives "-E,--excluded PATTERN ...".
    std::string column = row.short_name != 0 ? std::string("-") + row.short_name + "," : "";
    column += row.long_name;
    if (row.kind != OptionKind::kFlag) column += std::string(" ") + row.value_name;
    if (row.kind == OptionKind::kManyValues) column += " ...";
    EXPECT_FALSE(std::string(row.description).empty()) << row.long_name;
    expected[column] = row.description;
  }
  EXPECT_EQ(described, expected);
  // The pointer to the manual must be the exact tail of the help.
  const std::string last_line =
      "\nSee portainerctl(1) for the actions, the settings and the exit statuses.\n";
  EXPECT_EQ(help.substr(help.size() - last_line.size()), last_line) << help;
}

// Expansion stops at "--", so the "--end" after it stays as typed. An unknown "--nothing" and the
// short "-e" pass through unchanged. "--de" fits both --debug and --deploy-mode, so it throws
// invalid_argument.
TEST(OptionPrefixTest, ExpandsOnlyUnambiguousLongPrefixesBeforeDoubleDash) {
  EXPECT_EQ(expand_long_option_prefixes({"--end=3", "--stack", "--", "--end"}),
            (std::vector<std::string>{"--endpoint-id=3", "--stack", "--", "--end"}));
  EXPECT_EQ(expand_long_option_prefixes({"--nothing", "-e"}),
            (std::vector<std::string>{"--nothing", "-e"}));
  EXPECT_THROW(expand_long_option_prefixes({"--de"}), std::invalid_argument);
}

TEST(OptionPrefixTest, NewLongOptionsLeaveEveryOlderPrefixAsItWas) {
  // The long options before --version, --json, --yes and --dry-run came in.
  const std::vector<std::string> older = {
      "--base",        "--site",       "--endpoint-id", "--service-id", "--stack", "--action",
      "--autostart",   "--update",     "--debug",       "--launcher",   "--gpu",   "--timeout",
      "--deploy-mode", "--stack-mode", "--excluded",    "--help"};
  // For each older option, every prefix is matched against the older options alone. An exact name
  // wins outright; otherwise every option that starts with the prefix counts. One match must still
  // expand to it, and several must still throw. The test passes only if no newer option makes a
  // prefix ambiguous that used to be unique.
  for (const auto& option : older) {
    // Starting at length 3 begins with "--" plus one letter, for example "--s" or "--b".
    for (std::size_t length = 3; length <= option.size(); ++length) {
      std::string prefix = option.substr(0, length);
      std::vector<std::string> matches;
      for (const auto& candidate : older) {
        if (candidate == prefix) {
          matches = {candidate};
          break;
        }
        if (candidate.rfind(prefix, 0) == 0) matches.push_back(candidate);
      }
      if (matches.size() == 1) {
        EXPECT_EQ(expand_long_option_prefixes({prefix}), std::vector<std::string>{matches[0]})
            << prefix;
      } else {
        EXPECT_THROW(expand_long_option_prefixes({prefix}), std::invalid_argument) << prefix;
      }
    }
  }
}

TEST(OptionsTest, ScriptingFlagsAreLongOnlyAndListedAfterTheOthers) {
  // "--js", "--y" and "--dr" expand to --json, --yes and --dry-run. Giving them does not set
  // version.
  Args args = parse_ok({"--js", "--y", "--dr", "-a", "delete_stack"});
  EXPECT_TRUE(args.json && args.yes && args.dry_run);
  EXPECT_FALSE(args.version);
  Args plain = parse_ok({});
  EXPECT_FALSE(plain.json || plain.yes || plain.dry_run || plain.version);
  std::string help = help_text("b");
  // In the help, --version comes after --excluded and before --dry-run.
  EXPECT_LT(help.find("--excluded"), help.find("--version"));
  EXPECT_LT(help.find("--version"), help.find("--dry-run"));
}

// names_long_flag is true when a word before "--" is the flag or a prefix of it. "--d" is
// ambiguous, yet it does not stop the scan: "--js" is still found. The single-dash "-version"
// counts as no long option.
TEST(OptionsTest, VersionIsAskedByNameOrPrefixBeforeDoubleDash) {
  EXPECT_TRUE(names_long_flag({"--version"}, "--version"));
  EXPECT_TRUE(names_long_flag({"-a", "list_stacks", "--ver"}, "--version"));
  EXPECT_TRUE(names_long_flag({"--d", "--js"}, "--json"));
  EXPECT_FALSE(names_long_flag({"--", "--version"}, "--version"));
  EXPECT_FALSE(names_long_flag({"--d", "-version", "--json"}, "--version"));
}

}  // namespace
}  // namespace pctl
