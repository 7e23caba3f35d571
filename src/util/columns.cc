/*
 * Reports terminal column widths from wcwidth under the UTF-8 locale, falling back to one column.
 */
#include "util/columns.h"

#include <locale.h>

#include <cwchar>

#include "util/utf8.h"

namespace pctl {

std::size_t char_display_columns(char32_t code_point) {
  if (code_point < 0x7F) return 1;
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return 1;
  // uselocale switches only this thread's locale, and the previous one is restored right after the
  // call.
  locale_t previous = ::uselocale(locale);
  int width = ::wcwidth(static_cast<wchar_t>(code_point));
  ::uselocale(previous);
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

std::size_t display_columns(std::string_view text) {
  std::size_t columns = 0;
  for (char32_t c : utf8_decode(text)) columns += char_display_columns(c);
  return columns;
}

}  // namespace pctl
