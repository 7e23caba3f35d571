/*
 * Sorts each run of consecutive "    > " lines in place and leaves every other line where it is;
 * each line of the result ends in a newline, even when the input's last line did not.
 */
#include "command_lines.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace pctl::testing {

std::string with_commands_sorted(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> out;
  std::size_t run_start = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool command = line.rfind("    > ", 0) == 0;
    // A line that is not a command moves the run's start just past itself, so a sort never reaches
    // above it.
    if (!command) run_start = out.size() + 1;
    out.push_back(line);
    if (command) std::sort(out.begin() + static_cast<std::ptrdiff_t>(run_start), out.end());
  }
  std::string joined;
  for (const std::string& line : out) joined += line + "\n";
  return joined;
}

}  // namespace pctl::testing
