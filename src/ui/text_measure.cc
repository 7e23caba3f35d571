/*
 * Measures and cuts UTF-8 text by terminal columns, decoding it to code points and summing each
 * one's width from char_display_columns().
 */
#include "ui/text_measure.h"

#include <locale.h>

#include <clocale>
#include <cwchar>
#include <cwctype>

#include "util/columns.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pctl::ui {

std::size_t char_columns(char32_t c) { return char_display_columns(c); }

std::size_t text_columns(std::u32string_view text) {
  std::size_t columns = 0;
  for (char32_t c : text) columns += char_columns(c);
  return columns;
}

std::size_t text_columns(std::string_view text) { return text_columns(utf8_decode(text)); }

char32_t fold_case(char32_t c) {
  // ASCII is lowered directly. Other code points use towlower_l in the UTF-8 locale, or stay
  // unchanged when that locale is unavailable.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  locale_t utf8 = utf8_locale();
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
}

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
