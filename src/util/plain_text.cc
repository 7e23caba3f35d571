#include "util/plain_text.h"

namespace pctl {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

/// ESC ] (operating system command), ESC P (device control), ESC X, ESC ^ and ESC _: text up to
/// the string terminator.
bool opens_string(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

}  // namespace

void PlainText::take_text(char c, std::string& out) {
  if (c == '\r' && target_ == Target::kFile) {
    if (line_open_) {
      out += '\n';
      line_open_ = false;
      ended_by_return_ = true;
    }
    return;
  }
  if (c == '\n') {
    if (!ended_by_return_) out += '\n';
    line_open_ = false;
    ended_by_return_ = false;
    return;
  }
  out += c;
  line_open_ = true;
  ended_by_return_ = false;
}

std::string PlainText::filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Control characters and bytes outside ASCII (text in UTF-8) are no part of a sequence: one
    // cuts the sequence short, and is then taken as text.
    const auto byte = static_cast<unsigned char>(c);
    const bool control_byte = byte < 0x20 || byte >= 0x7f;
    switch (state_) {
      case State::kText:
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kControl;
        } else if (opens_string(c)) {
          state_ = State::kString;
        } else if (c >= 0x20 && c <= 0x2f) {
          state_ = State::kIntermediate;  // ESC ( B and the like
        } else if (!control_byte) {
          state_ = State::kText;  // a two-byte sequence: ESC 7, ESC M, ...
        }
        if (!control_byte) continue;
        break;
      case State::kControl:
      case State::kIntermediate:
        if (!control_byte) {
          // A control sequence ends at its final byte (after parameters 0x30-0x3f), the other
          // escape sequences at any byte after their intermediates (0x20-0x2f).
          const bool parameter = state_ == State::kControl && c >= 0x30 && c <= 0x3f;
          if (!parameter && !(c >= 0x20 && c <= 0x2f)) state_ = State::kText;
          continue;
        }
        break;
      case State::kString:
      case State::kStringEscape:
        // Up to BEL or ESC \; a line break ends it too, so that no line is ever lost to a
        // string that was cut off.
        if (c == '\n') break;
        if (c == kBell || (state_ == State::kStringEscape && c == '\\')) {
          state_ = State::kText;
        } else {
          state_ = c == kEscape ? State::kStringEscape : State::kString;
        }
        continue;
    }
    // Text, or the byte that cuts a sequence short (which is then dropped).
    state_ = State::kText;
    if (c == kEscape) {
      state_ = State::kEscape;
    } else {
      take_text(c, out);
    }
  }
  return out;
}

}  // namespace pctl
