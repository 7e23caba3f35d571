// The README's "Running it" follows the option table: its synopsis and its table of options name
// every option, and only those, with the table's value names.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "frontend/option_table.h"

namespace pctl {
namespace {

std::vector<std::string> readme_lines() {
  std::ifstream in(PCTL_SOURCE_DIR "/README.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The words of |text| joined by single blanks.
std::string collapsed(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(ReadmeOptionsTest, SynopsisAndOptionTableFollowTheOptionTable) {
  const std::vector<std::string> lines = readme_lines();
  auto section = std::find(lines.begin(), lines.end(), "## Running it");
  ASSERT_NE(section, lines.end());
  // The synopsis: the indented block that opens the section.
  auto line = section + 1;
  while (line != lines.end() && line->empty()) ++line;
  std::string synopsis;
  for (; line != lines.end() && line->rfind("    ", 0) == 0; ++line) synopsis += *line + " ";
  // The option table: its first column, in backquotes.
  line = std::find(line, lines.end(), "| Option | Meaning |");
  ASSERT_NE(line, lines.end());
  std::vector<std::string> headings;
  for (line += 2; line != lines.end() && line->rfind("| `", 0) == 0; ++line) {
    headings.push_back(line->substr(3, line->find('`', 3) - 3));
  }

  std::string expected_synopsis = "portainerctl";
  std::vector<std::string> expected_headings;
  for (const OptionRow& row : option_table()) {
    expected_synopsis += " " + usage_item(row);
    expected_headings.push_back(option_heading(row));
  }
  EXPECT_EQ(collapsed(synopsis), expected_synopsis);
  EXPECT_EQ(headings, expected_headings);
}

}  // namespace
}  // namespace pctl
