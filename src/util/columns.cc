#include "util/columns.h"

#include <locale.h>

#include <cwchar>

#include "util/text.h"

namespace pctl {
namespace {

/// The C.UTF-8 character classes, loaded once; null when the system lacks that locale.
locale_t utf8_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

/// The code point of the valid UTF-8 sequence of |length| bytes at the start of |text|.
char32_t decode_sequence(std::string_view text, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  char32_t c = length == 1   ? byte(0)
               : length == 2 ? byte(0) & 0x1F
               : length == 3 ? byte(0) & 0x0F
                             : byte(0) & 0x07;
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

}  // namespace

std::size_t char_display_columns(char32_t code_point) {
  if (code_point < 0x7F) return 1;
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return 1;
  locale_t previous = ::uselocale(locale);
  int width = ::wcwidth(static_cast<wchar_t>(code_point));
  ::uselocale(previous);
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

std::size_t display_columns(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::size_t columns = 0;
  for (std::size_t i = 0; i < valid.size();) {
    auto lead = static_cast<unsigned char>(valid[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += char_display_columns(decode_sequence(std::string_view(valid).substr(i), length));
    i += length;
  }
  return columns;
}

}  // namespace pctl
