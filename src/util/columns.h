#pragma once

// How many terminal columns text takes. Widths come from the C.UTF-8 locale's wcwidth whatever
// the process locale is, so tables and widgets lay out the same text the same way everywhere.

#include <cstddef>
#include <string_view>

namespace pctl {

/// Columns the character takes on a terminal: 0 for combining marks, 2 for wide East Asian
/// characters, 1 otherwise (unknown or unprintable ones included).
std::size_t char_display_columns(char32_t code_point);

/// Columns |text| (UTF-8; invalid sequences count as one column each) takes on a terminal.
std::size_t display_columns(std::string_view text);

}  // namespace pctl
