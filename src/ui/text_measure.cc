#include "ui/text_measure.h"

#include <locale.h>

#include <clocale>
#include <cwchar>
#include <cwctype>

#include "util/columns.h"
#include "util/text.h"

namespace pctl::ui {

std::u32string utf8_decode(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto byte = static_cast<unsigned char>(valid[i]);
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? byte
                 : length == 2 ? byte & 0x1F
                 : length == 3 ? byte & 0x0F
                               : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    out += c;
    i += length;
  }
  return out;
}

std::string utf8_encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += utf8_encode(c);
  return out;
}

std::size_t char_columns(char32_t c) { return char_display_columns(c); }

std::size_t text_columns(std::u32string_view text) {
  std::size_t columns = 0;
  for (char32_t c : text) columns += char_columns(c);
  return columns;
}

std::size_t text_columns(std::string_view text) { return text_columns(utf8_decode(text)); }

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

std::string printable(std::string_view text) { return printable_text(text); }

std::string fit_columns(std::string_view text, std::size_t columns, std::string_view ellipsis) {
  std::u32string chars = utf8_decode(text);
  if (text_columns(chars) <= columns) return utf8_encode(chars);
  std::u32string mark = utf8_decode(ellipsis);
  while (!mark.empty() && text_columns(mark) > columns) mark.pop_back();
  std::size_t room = columns - text_columns(mark);
  std::u32string kept;
  std::size_t used = 0;
  for (char32_t c : chars) {
    std::size_t width = char_columns(c);
    if (used + width > room) break;
    kept += c;
    used += width;
  }
  return utf8_encode(kept) + utf8_encode(mark);
}

std::string pad_columns(std::string_view text, std::size_t columns) {
  std::size_t used = text_columns(text);
  return std::string(text) + std::string(columns > used ? columns - used : 0, ' ');
}

}  // namespace pctl::ui
