/*
 * Holds the fixed deploy and stack mode lists, an exact-match membership test, and the joining of
 * values into a phrase for error lines.
 */
#include "frontend/modes.h"

#include <algorithm>

namespace pctl {

const std::vector<std::string>& deploy_modes() {
  static const std::vector<std::string> modes = {"git", "upload", "file"};
  return modes;
}

const std::vector<std::string>& stack_modes() {
  static const std::vector<std::string> modes = {"swarm", "compose"};
  return modes;
}

bool is_one_of(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string choice_text(const std::vector<std::string>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With three values, i=1 adds ", " and i=2 adds " or ", giving "git, upload or file"; a single
    // value gets no separator.
    if (i > 0) text += i + 1 == values.size() ? " or " : ", ";
    text += values[i];
  }
  return text;
}

}  // namespace pctl
