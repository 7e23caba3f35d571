#include "ui/keys.h"

#include <utility>

#include "util/utf8.h"

namespace pctl::ui {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kCtrlCByte = '\x03';

/// The cursor keys and Home/End, which end both "ESC [" and "ESC O" sequences.
KeyCode cursor_key(char final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyCode::kUp;
    case 'B':
      return KeyCode::kDown;
    case 'C':
      return KeyCode::kRight;
    case 'D':
      return KeyCode::kLeft;
    case 'H':
      return KeyCode::kHome;
    case 'F':
      return KeyCode::kEnd;
    default:
      return KeyCode::kUnknown;
  }
}

/// The key a finished CSI sequence stands for: |parameters| are the bytes between "ESC [" and
/// the final byte.
KeyCode csi_key(std::string_view parameters, char final_byte) {
  if (final_byte == 'Z') return KeyCode::kShiftTab;
  if (final_byte != '~') return cursor_key(final_byte);
  // "ESC [ n ~" and "ESC [ n ; modifier ~": only n matters.
  std::string_view number = parameters.substr(0, parameters.find(';'));
  if (number == "1" || number == "7") return KeyCode::kHome;
  if (number == "4" || number == "8") return KeyCode::kEnd;
  if (number == "3") return KeyCode::kDelete;
  if (number == "5") return KeyCode::kPageUp;
  if (number == "6") return KeyCode::kPageDown;
  return KeyCode::kUnknown;
}

KeyCode ss3_key(char final_byte) {
  if (final_byte == 'M') return KeyCode::kEnter;  // keypad Enter
  return cursor_key(final_byte);
}

KeyCode control_key(unsigned char byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return KeyCode::kEnter;
    case '\t':
      return KeyCode::kTab;
    case 127:
    case 8:
      return KeyCode::kBackspace;
    case 1:
      return KeyCode::kCtrlA;
    case 3:
      return KeyCode::kCtrlC;
    case 4:
      return KeyCode::kCtrlD;
    case 5:
      return KeyCode::kCtrlE;
    case 21:
      return KeyCode::kCtrlU;
    default:
      return KeyCode::kUnknown;
  }
}

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

/// |text| without CR and LF: a pasted line break must not act as Enter.
std::string without_line_breaks(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
  pending_ += bytes;
  quiet_ = std::chrono::milliseconds(0);
  std::vector<Key> keys;
  decode(keys, false);
  return keys;
}

std::vector<Key> KeyDecoder::elapse(std::chrono::milliseconds quiet) {
  std::vector<Key> keys;
  if (pending_.empty() && !in_paste_) return keys;
  quiet_ += quiet;
  if (in_paste_) {
    if (quiet_ < paste_quiet_limit_) return keys;
    // The closing mark is not coming: all that came is the paste, the bytes kept as the start
    // of a closing mark too.
    pasted_ += std::exchange(pending_, std::string());
    end_paste(keys);
    return keys;
  }
  if (quiet_ >= escape_delay_) decode(keys, true);
  return keys;
}

std::optional<std::chrono::milliseconds> KeyDecoder::wait_limit() const {
  if (in_paste_) {
    return quiet_ >= paste_quiet_limit_ ? std::chrono::milliseconds(0)
                                        : paste_quiet_limit_ - quiet_;
  }
  if (pending_.empty()) return std::nullopt;
  return quiet_ >= escape_delay_ ? std::chrono::milliseconds(0) : escape_delay_ - quiet_;
}

void KeyDecoder::end_paste(std::vector<Key>& keys) {
  std::string text = without_line_breaks(std::exchange(pasted_, std::string()));
  in_paste_ = false;
  if (!text.empty()) keys.push_back({KeyCode::kPaste, std::move(text)});
}

void KeyDecoder::decode(std::vector<Key>& keys, bool flush) {
  std::size_t i = 0;
  while (i < pending_.size()) {
    std::string_view rest = std::string_view(pending_).substr(i);
    if (in_paste_) {
      std::size_t end = rest.find(kPasteEnd);
      // Ctrl-C always acts, inside a paste too: a paste whose closing mark never comes must not
      // keep the user from breaking off.
      std::size_t interrupt = rest.substr(0, end).find(kCtrlCByte);
      if (interrupt != std::string_view::npos) {
        pasted_ += rest.substr(0, interrupt);
        end_paste(keys);
        keys.push_back({KeyCode::kCtrlC, {}});
        i += interrupt + 1;
        continue;
      }
      if (end == std::string_view::npos) {
        // Keep a tail that may be the start of the closing mark; the rest is pasted text.
        std::size_t keep = 0;
        for (std::size_t k = std::min(rest.size(), kPasteEnd.size() - 1); k > 0; --k) {
          if (kPasteEnd.starts_with(rest.substr(rest.size() - k))) {
            keep = k;
            break;
          }
        }
        pasted_ += rest.substr(0, rest.size() - keep);
        i += rest.size() - keep;
        break;
      }
      pasted_ += rest.substr(0, end);
      end_paste(keys);
      i += end + kPasteEnd.size();
      continue;
    }
    if (rest.starts_with(kPasteStart)) {
      in_paste_ = true;
      i += kPasteStart.size();
      continue;
    }
    auto byte = static_cast<unsigned char>(rest[0]);
    if (byte == static_cast<unsigned char>(kEsc)) {
      if (rest.size() == 1) {
        if (!flush) break;
        keys.push_back({KeyCode::kEscape, {}});
        i += 1;
        continue;
      }
      if (rest[1] == '[') {
        // CSI: parameter and intermediate bytes, then one final byte in 0x40..0x7E.
        std::size_t end = 2;
        while (end < rest.size() && rest[end] >= 0x20 && rest[end] <= 0x3F) ++end;
        if (end == rest.size()) {
          if (!flush) break;
          keys.push_back({KeyCode::kEscape, {}});  // ESC typed, then '[' and the rest
          i += 1;
          continue;
        }
        if (rest[end] < 0x40 || rest[end] > 0x7E) {
          keys.push_back({KeyCode::kUnknown, {}});  // broken off: the next byte starts anew
          i += end;
          continue;
        }
        keys.push_back({csi_key(rest.substr(2, end - 2), rest[end]), {}});
        i += end + 1;
        continue;
      }
      if (rest[1] == 'O') {
        if (rest.size() == 2) {
          if (!flush) break;
          keys.push_back({KeyCode::kEscape, {}});
          i += 1;
          continue;
        }
        keys.push_back({ss3_key(rest[2]), {}});
        i += 3;
        continue;
      }
      // ESC then another key (Alt+key, or Escape typed before the next key).
      keys.push_back({KeyCode::kEscape, {}});
      i += 1;
      continue;
    }
    if (byte < 0x20 || byte == 127) {
      keys.push_back({control_key(byte), {}});
      i += 1;
      continue;
    }
    if (byte < 0x80) {
      keys.push_back(Key::character(rest.substr(0, 1)));
      i += 1;
      continue;
    }
    std::size_t length = utf8_sequence_length(byte);
    std::size_t have = 1;
    while (have < length && have < rest.size() && is_utf8_continuation(rest[have])) ++have;
    if (length == 0 || (have < length && have < rest.size())) {
      keys.push_back({KeyCode::kUnknown, {}});  // not UTF-8: skip the bad bytes
      i += have;
      continue;
    }
    if (have < length) {
      if (!flush) break;
      i += have;  // a character cut short: drop it
      continue;
    }
    keys.push_back(Key::character(rest.substr(0, length)));
    i += length;
  }
  pending_.erase(0, i);
}

}  // namespace pctl::ui
