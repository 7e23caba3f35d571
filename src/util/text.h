#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pctl {

/// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~, so the text
/// can stand as one path segment or one query value.
std::string percent_encode(std::string_view text);

/// |text| with each "%XY" (two hexadecimal digits) replaced by its byte; any other "%" stays.
std::string percent_decode(std::string_view text);

/// How printable_text shows what it defuses.
enum class Controls {
  /// Valid UTF-8, with every control character (C0, DEL, C1) replaced by '?': for text from a
  /// server or a user, which every screen line and dialog row passes through.
  kAsQuestionMark,
  /// Each C0 control and DEL written as \xNN, every other byte kept: for a part of a request the
  /// program itself built, named exactly in an error message on one line.
  kAsHexEscape,
};

/// |text| made harmless for a terminal (one line, no control character), as |controls| says.
/// Every text that comes from a server goes through it before it is printed.
std::string printable_text(std::string_view text, Controls controls = Controls::kAsQuestionMark);

/// Whether |text| holds a CR, an LF or a NUL: what a header line, a configuration line or a
/// Vault path cannot carry.
bool holds_line_break_or_nul(std::string_view text);

/// The parts joined with |separator| between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

/// |text| without the whitespace around it.
std::string_view trim(std::string_view text);

/// The whole number |text| spells (an optional sign and digits, blanks around it allowed), if it
/// spells one that fits.
std::optional<std::int64_t> whole_number(std::string_view text);

/// True when |text| is a decimal number: an optional sign, digits, an optional fraction and an
/// optional exponent, blanks around it allowed. Hexadecimal, "inf" and "nan" are not numbers.
bool is_numeric_text(std::string_view text);

/// True when |text| is decimal digits only, blanks around them allowed: how a reference to an
/// endpoint or stack spells an id rather than a name.
bool is_decimal_id_text(std::string_view text);

/// True when |text| is a UUID as Portainer writes webhook ids: 8-4-4-4-12 hexadecimal digits
/// (either case) separated by hyphens, nothing around them.
bool is_uuid_text(std::string_view text);

/// A GitHub-flavoured Markdown table: header row, separator row of hyphens, one row per record,
/// one blank around each cell. Widths are terminal columns (a wide character takes two). A column
/// is as wide as its widest cell or its header plus two, whichever is more; a column with rows that
/// all hold numbers is right-aligned, header included. Ends with a line feed.
std::string markdown_table(const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows);

}  // namespace pctl
