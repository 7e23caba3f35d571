#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pctl {

/// True when |name| as a whole matches the shell-style |pattern|: "*" any run of characters,
/// "?" one character, "[...]" one character of a set ("[!...]" or "[^...]" one outside it), "\"
/// takes the next character literally. "/" and a leading "." are ordinary characters. A "[" that
/// no "]" closes stands for itself, so "[abc" matches only the name "[abc". A pattern without
/// these characters matches only the name that equals it.
bool name_matches_pattern(std::string_view pattern, std::string_view name);

/// True when |name| matches one of |patterns| (the -E/--excluded list).
bool is_excluded(const std::vector<std::string>& patterns, std::string_view name);

}  // namespace pctl
