#pragma once

// UTF-8: validation, repair, decoding and encoding, and the C.UTF-8 character classes. Text from
// servers and terminals may hold any bytes; everything that measures, cuts or shows it decodes it
// here, so every part of the program reads the same bytes as the same characters.

#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pctl {

/// The length (2 to 4) a multi-byte UTF-8 sequence announces by its lead byte; 0 for a byte that
/// cannot lead one (ASCII included).
std::size_t utf8_sequence_length(unsigned char lead);

/// Whether |c| is a continuation byte (10xxxxxx).
bool is_utf8_continuation(char c);

/// |text| with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

/// The offset of the first byte of |text| that starts no valid UTF-8 sequence; npos when the
/// whole text is valid.
std::size_t first_invalid_utf8(std::string_view text);

/// |text| itself when it is valid UTF-8 (no copy); otherwise to_valid_utf8(text), kept in
/// |repaired|, which must outlive the view.
std::string_view valid_utf8_view(std::string_view text, std::string& repaired);

/// The number of characters (code points) of valid UTF-8 |text|.
std::size_t utf8_length(std::string_view text);

/// The code points of |text|; each invalid UTF-8 sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view text);

/// UTF-8 for the code points.
std::string utf8_encode(std::u32string_view text);
std::string utf8_encode(char32_t code_point);

/// The C.UTF-8 character classes (for wcwidth and towlower whatever the process locale is),
/// loaded once; (locale_t)0 when the system lacks that locale.
locale_t utf8_locale();

}  // namespace pctl
