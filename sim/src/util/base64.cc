/*
 * Decodes standard padded Base64 one four-character group at a time, skipping CR and LF, and
 * reports the index of the first offending input byte.
 */
#include "util/base64.h"

namespace pctl::sim {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool decode_base64(std::string_view text, std::string& bytes, std::string& error) {
  bytes.clear();
  int group[4];
  int filled = 0;
  int padding = 0;
  std::size_t group_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (filled == 0) group_start = i;
    // '=' may only fill the third or fourth place of a group, and no data character may follow
    // one. For example, sextets 16 and 0 with two '=' give triple 0x400000 and a single output
    // byte 0x40.
    if (c == '=') {
      if (filled < 2) {
        error = "illegal base64 data at input byte " + std::to_string(i);
        return false;
      }
      group[filled++] = 0;
      ++padding;
    } else {
      const int value = sextet(c);
      if (value < 0 || padding > 0) {
        error = "illegal base64 data at input byte " + std::to_string(i);
        return false;
      }
      group[filled++] = value;
    }
    if (filled == 4) {
      const unsigned triple = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
      bytes += static_cast<char>((triple >> 16) & 0xff);
      if (padding < 2) bytes += static_cast<char>((triple >> 8) & 0xff);
      if (padding < 1) bytes += static_cast<char>(triple & 0xff);
      filled = 0;
      // A padded group ends the data: anything after it other than a line break is rejected at its
      // own index.
      if (padding > 0) {
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') {
            error = "illegal base64 data at input byte " + std::to_string(j);
            return false;
          }
        }
        return true;
      }
    }
  }
  // An unfinished group, such as three characters at the end, is reported at the index of its
  // first character.
  if (filled != 0) {
    error = "illegal base64 data at input byte " + std::to_string(group_start);
    return false;
  }
  return true;
}

}  // namespace pctl::sim
