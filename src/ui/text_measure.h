#pragma once

// Character and column arithmetic for the widgets: how many terminal columns text takes. Widths
// come from the C.UTF-8 locale's wcwidth whatever the process locale is, so a widget lays out the
// same text the same way in tests and on a UTF-8 terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace pctl::ui {

/// Columns the character takes on a terminal: 0 for combining marks, 2 for wide East Asian
/// characters, 1 otherwise (unknown or unprintable ones included).
std::size_t char_columns(char32_t code_point);

/// Columns |text| takes on a terminal.
std::size_t text_columns(std::string_view text);
std::size_t text_columns(std::u32string_view text);

/// |code_point| lowered for comparisons that ignore case.
char32_t fold_case(char32_t code_point);

/// |text| cut to at most |columns| columns; when something is cut, |ellipsis| takes the last
/// columns (or as much of it as fits).
std::string fit_columns(std::string_view text, std::size_t columns, std::string_view ellipsis);

/// |text| (already no wider than |columns|) padded with blanks to exactly |columns| columns.
std::string pad_columns(std::string_view text, std::size_t columns);

}  // namespace pctl::ui
