/*
 * Validates, repairs, decodes and encodes UTF-8. valid_sequence_length holds the one rule for what
 * is well formed (no overlong forms, no surrogates, nothing above U+10FFFF); first_invalid_utf8
 * and to_valid_utf8 walk text with it, and utf8_decode repairs its input first so it can trust
 * every lead byte. Repair puts kReplacement in place of each byte that starts no valid sequence
 * and resumes at the very next byte.
 */
#include "util/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pctl {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

/// The length of the valid UTF-8 sequence at the start of |text|, or 0 when it is not valid.
std::size_t valid_sequence_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads C0 and C1 could only spell overlong two-byte forms of ASCII, so two-byte leads start at
  // C2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // continuation checks the bound, so a sequence cut off by the end of the text counts as
    // invalid.
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: most of what servers send is ASCII.
    if (i + 8 <= text.size()) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, sizeof chunk);
      // The mask keeps the top bit of each byte: zero means all eight are ASCII. Otherwise one
      // sequence is checked on its own and the fast path resumes after it.
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t length = valid_sequence_length(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string to_valid_utf8(std::string_view text) {
  std::size_t i = first_invalid_utf8(text);
  if (i == std::string_view::npos) return std::string(text);
  std::string out;
  // Each replaced byte grows from one byte to three, so the extra 16 leaves room for eight of them
  // before the string must grow.
  out.reserve(text.size() + 16);
  out.append(text.substr(0, i));
  while (i < text.size()) {
    std::size_t length = valid_sequence_length(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      // Only the bad byte is skipped, so a valid character right after a stray 0xFF is kept.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view valid_utf8_view(std::string_view text, std::string& repaired) {
  // A valid |text| comes back as it is, with no copy; otherwise the view points into |repaired|,
  // which must outlive it.
  if (first_invalid_utf8(text) == std::string_view::npos) return text;
  repaired = to_valid_utf8(text);
  return repaired;
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation(c); }));
}

std::u32string utf8_decode(std::string_view text) {
  std::string valid = to_valid_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto byte = static_cast<unsigned char>(valid[i]);
    // Safe to trust the lead byte here because |valid| was repaired.
    std::size_t length = byte < 0x80 ? 1 : utf8_sequence_length(byte);
    // The lead keeps 7, 5, 4 or 3 payload bits and each continuation adds six: C3 A9 gives (0x03
    // << 6) | 0x29 = 0xE9.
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
  // Chosen by the largest code point each length can hold: 0xE9 falls in the second branch and
  // becomes C3 A9.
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

locale_t utf8_locale() {
  // Created once, on the first call, and kept for the whole process; when newlocale fails, the
  // (locale_t)0 it returns is what every call gets.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace pctl
