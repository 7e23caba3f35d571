// The manual page stays true to the program: every option of the option table with its value
// name, every action, every exit status, the version.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "frontend/actions.h"
#include "frontend/option_table.h"
#include "frontend/version.h"
#include "run/exit.h"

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

std::vector<std::string> lines_of_section(const std::string& page, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

/// The text a roff line shows, fonts dropped: ".BR \-s \", \" \-\-stack" is "-s, --stack". The
/// arguments of the alternating-font macros (.BR, .IR, ...) join without a blank.
std::string shown_text(const std::string& line) {
  std::string body = line;
  std::string separator = " ";
  if (!line.empty() && line[0] == '.') {
    const std::size_t blank = line.find(' ');
    const std::string macro = line.substr(0, blank);
    body = blank == std::string::npos ? "" : line.substr(blank + 1);
    separator = macro.size() == 3 ? "" : " ";
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (char c : body) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) joined += (i > 0 ? separator : "") + words[i];
  std::string out;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\\' && i + 1 < joined.size() && joined[i + 1] == '-') {
      out += '-';
      ++i;
    } else if (joined.compare(i, 2, "\\f") == 0 && i + 2 < joined.size()) {
      i += 2;
    } else {
      out += joined[i];
    }
  }
  return out;
}

TEST(ManPageTest, SynopsisAndOptionsAreThoseOfTheOptionTable) {
  const std::string page = man_page();
  ASSERT_FALSE(page.empty()) << PCTL_MAN_PAGE;
  std::string synopsis;
  for (const auto& line : lines_of_section(page, "SYNOPSIS"))
    synopsis += (synopsis.empty() ? "" : " ") + shown_text(line);
  std::string expected_synopsis = "portainerctl";
  std::vector<std::string> expected_headings;
  for (const OptionRow& row : option_table()) {
    expected_synopsis += " " + usage_item(row);
    expected_headings.push_back(option_heading(row));
  }
  EXPECT_EQ(synopsis, expected_synopsis);
  // Each entry of OPTIONS is a .TP paragraph headed by the option's names and value name.
  std::vector<std::string> headings;
  const std::vector<std::string> options = lines_of_section(page, "OPTIONS");
  for (std::size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == ".TP") headings.push_back(shown_text(options[i + 1]));
  }
  EXPECT_EQ(headings, expected_headings);
}

TEST(ManPageTest, ShowsAnExampleOfEveryAction) {
  const std::string page = man_page();
  for (const auto& action : action_table()) {
    EXPECT_NE(page.find(roff(std::string("portainerctl -a ") + action.name)), std::string::npos)
        << "no example of " << action.name;
  }
}

TEST(ManPageTest, ListsEveryExitStatusAndWhereToReadOn) {
  const std::string page = man_page();
  std::vector<std::string> statuses;
  const std::vector<std::string> lines = lines_of_section(page, "EXIT STATUS");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") statuses.push_back(shown_text(lines[i + 1]));
  }
  EXPECT_EQ(statuses,
            (std::vector<std::string>{std::to_string(kExitOk), std::to_string(kExitFailure),
                                      std::to_string(kExitUsage), std::to_string(kExitOutdated),
                                      "129, 131, 143"}));
  // Status 2 for a setting that holds a value it does not take.
  std::string usage_status;
  for (const auto& line : lines) usage_status += shown_text(line) + " ";
  EXPECT_NE(usage_status.find("PORTAINERCTL_* setting that holds a value it does not take"),
            std::string::npos)
      << usage_status;
  EXPECT_FALSE(lines_of_section(page, "SEE ALSO").empty());
}

TEST(ManPageTest, VersionIsTheProjects) {
  EXPECT_STREQ(kVersion, PCTL_PROJECT_VERSION);
  EXPECT_NE(man_page().find(std::string("\"portainerctl ") + kVersion + "\""), std::string::npos);
}

}  // namespace
}  // namespace pctl
