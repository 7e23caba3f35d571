#include "util/name_pattern.h"

#include <fnmatch.h>

#include <algorithm>

namespace pctl {

bool name_matches_pattern(std::string_view pattern, std::string_view name) {
  // fnmatch reads C strings: a NUL inside either would cut it short and match a name that differs.
  if (pattern.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return pattern == name;
  }
  // No FNM_PATHNAME or FNM_PERIOD: names are not paths, "*" also matches "/" and a leading ".".
  return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), 0) == 0;
}

bool is_excluded(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(), [name](const std::string& pattern) {
    return name_matches_pattern(pattern, name);
  });
}

}  // namespace pctl
