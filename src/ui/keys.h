#pragma once

// Keys as the widgets see them, and the decoder that turns the bytes a terminal sends into keys.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pctl::ui {

enum class KeyCode {
  kCharacter,  // a printable character (Space included), in Key::text
  kPaste,      // text pasted between bracketed-paste marks, in Key::text, line breaks removed
  kEnter,
  kTab,
  kShiftTab,
  kBackspace,
  kDelete,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kEscape,
  kCtrlA,
  kCtrlC,
  kCtrlD,
  kCtrlE,
  kCtrlU,
  kUnknown,  // a control byte or escape sequence that no widget uses
};

struct Key {
  KeyCode code = KeyCode::kUnknown;
  std::string text;  // the character as UTF-8, for kCharacter only

  static Key character(std::string_view utf8) { return {KeyCode::kCharacter, std::string(utf8)}; }
  bool is(std::string_view character_text) const {
    return code == KeyCode::kCharacter && text == character_text;
  }
  friend bool operator==(const Key&, const Key&) = default;
};

/// Turns terminal input bytes into keys: UTF-8 characters, control keys, and the CSI (ESC [) and
/// SS3 (ESC O) sequences of the cursor and editing keys. A sequence split across reads waits for
/// the rest. ESC on its own is the Escape key only once no further byte has come for the escape
/// delay; the decoder never reads a clock, the caller reports the time that passed.
/// Text between the bracketed-paste marks (ESC [ 200 ~ and ESC [ 201 ~) comes out as one kPaste
/// key once the closing mark arrives, so pasted bytes never act as keys. A paste also ends,
/// short of its closing mark, at a Ctrl-C byte (which then acts as Ctrl-C) and once no byte has
/// come for |paste_quiet_limit| (a terminal sends a paste in one burst): an opening mark without
/// its closing one never locks the input.
class KeyDecoder {
 public:
  explicit KeyDecoder(std::chrono::milliseconds escape_delay = std::chrono::milliseconds(25),
                      std::chrono::milliseconds paste_quiet_limit = std::chrono::seconds(1))
      : escape_delay_(escape_delay), paste_quiet_limit_(paste_quiet_limit) {}

  /// The keys that |bytes| complete, in order. Starts a new quiet period.
  std::vector<Key> feed(std::string_view bytes);

  /// Reports that |quiet| passed without input. Once the escape delay is over, a pending ESC
  /// becomes the Escape key (with a sequence it began: Escape, then the rest as typed), and an
  /// unfinished UTF-8 character is dropped. Once the paste limit is over, an open paste ends.
  std::vector<Key> elapse(std::chrono::milliseconds quiet);

  /// How long the caller may wait for input before calling elapse(); nullopt when nothing is
  /// pending (no sequence begun, no paste open), so waiting without limit is fine.
  std::optional<std::chrono::milliseconds> wait_limit() const;

 private:
  /// Decodes what |pending_| holds; stops at an incomplete sequence unless |flush|.
  void decode(std::vector<Key>& keys, bool flush);
  /// Closes the open paste: its text so far becomes a kPaste key, if there is any.
  void end_paste(std::vector<Key>& keys);

  std::chrono::milliseconds escape_delay_;
  std::chrono::milliseconds paste_quiet_limit_;
  std::chrono::milliseconds quiet_{0};
  std::string pending_;
  bool in_paste_ = false;
  std::string pasted_;
};

}  // namespace pctl::ui
