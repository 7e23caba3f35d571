/*
 * Text helpers: percent encoding and decoding, defusing control characters before text reaches a
 * terminal, trimming and joining, recognising numbers, ids and UUIDs, and laying rows out as a
 * Markdown table. printable_text repairs UTF-8 with to_valid_utf8 before it looks for C1 controls,
 * and markdown_table measures cells with display_columns and aligns them through pad and
 * is_numeric_text.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "util/columns.h"
#include "util/utf8.h"

namespace pctl {
namespace {

// Widths count terminal columns, not bytes; a cell already as wide as |width| or wider gets no
// fill and is not cut.
std::string pad(const std::string& cell, std::size_t width, bool right) {
  std::size_t length = display_columns(cell);
  std::string fill(width > length ? width - length : 0, ' ');
  return right ? fill + cell : cell + fill;
}

// Each byte below 0x20 and DEL becomes four characters built from its two hex nibbles, so ESC
// (0x1b) shows as \x1b; bytes from 0x80 up pass as they are, invalid UTF-8 included.
std::string hex_escaped_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0x0F];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace

// Uppercase hex digits, one escape per byte: a two-byte UTF-8 character yields two escapes, and a
// space becomes %20, never '+'.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" is an escape only when two hex digits follow it; "%zz" or a trailing "%4" is copied as
    // written. One pass only, so "%2541" yields "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool holds_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string printable_text(std::string_view text, Controls controls) {
  if (controls == Controls::kAsHexEscape) return hex_escaped_controls(text);
  // Repair comes first so that every byte from 0x80 up belongs to a well-formed sequence; the C2
  // check below then only meets real two-byte characters.
  std::string out = to_valid_utf8(text);
  std::string clean;
  clean.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto byte = static_cast<unsigned char>(out[i]);
    // Tab, CR and LF are C0 controls too, so the result always stays on one line.
    if (byte < 0x20 || byte == 0x7F) {
      clean += '?';
    } else if (byte == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) < 0xA0) {
      clean += '?';  // C1 controls U+0080..U+009F, encoded C2 80..C2 9F
      ++i;
    } else {
      clean += out[i];
    }
  }
  return clean;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  // The digit check below rejects what strtoll would read only in part, such as "12abc" or "0x1f",
  // and a lone sign gives none.
  std::string digits(trim(text));
  std::size_t start = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (start == digits.size()) return std::nullopt;
  for (std::size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  // strtoll reports overflow only through ERANGE, so errno is cleared first; "9223372036854775808"
  // gives none rather than a clamped value.
  errno = 0;
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

bool is_numeric_text(std::string_view text) {
  std::string_view number = trim(text);
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
    return i - start;
  };
  // Sign, then digits with an optional fraction: at least one digit must stand on either side of
  // the point, so "." and "+" fail while ".5" and "5." pass.
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < number.size() && number[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  // An exponent needs digits of its own: "1e" fails, "1e-3" passes.
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == number.size();
}

bool is_decimal_id_text(std::string_view text) {
  std::string_view digits = trim(text);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_uuid_text(std::string_view text) {
  // Checked place by place against the 36-character shape: a hyphen exactly where the shape has
  // one, a hex digit everywhere else.
  constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_expected = kShape[i] == '-';
    const bool is_hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (hyphen_expected ? text[i] != '-' : !is_hex) return false;
  }
  return true;
}

std::string markdown_table(const std::vector<std::string>& headers,
                           const std::vector<std::vector<std::string>>& rows) {
  const std::size_t columns = headers.size();
  std::vector<std::size_t> widths(columns);
  std::vector<bool> right(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    // Starts at the header's width plus two, then widens to the widest cell.
    widths[c] = display_columns(headers[c]) + 2;
    // With no rows the column stays left-aligned; one non-numeric cell also keeps it left.
    bool numeric = !rows.empty();
    for (const auto& row : rows) {
      widths[c] = std::max(widths[c], display_columns(row[c]));
      numeric = numeric && is_numeric_text(row[c]);
    }
    right[c] = numeric;
  }
  auto render_row = [&](const std::vector<std::string>& cells) {
    std::string line = "|";
    for (std::size_t c = 0; c < columns; ++c) {
      line += ' ';
      line += pad(cells[c], widths[c], right[c]);
      line += " |";
    }
    line += '\n';
    return line;
  };
  std::string out = render_row(headers);
  out += "|";
  // Each run of hyphens spans the cell and its blank on either side, widths[c] + 2.
  for (std::size_t c = 0; c < columns; ++c) out += std::string(widths[c] + 2, '-') + "|";
  out += "\n";
  for (const auto& row : rows) out += render_row(row);
  return out;
}

}  // namespace pctl
