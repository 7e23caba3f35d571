#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// Takes every escape sequence out of text: control sequences (ESC [ ... final byte: colours,
/// underline, cursor moves, cursor hiding, bracketed paste), the string sequences (ESC ] and the
/// like, up to BEL or ESC \) and the two-byte ones. A sequence may be split across calls: the
/// filter keeps its state, so one filter serves one stream.
///
/// For a file or a pipe (kFile) a carriage return cannot redraw anything: one that ends text on
/// its line ends the line as a line break does ("\r\n" is one line break), and one at the start
/// of a line is dropped. For a terminal that understands no escape sequence (kDumbTerminal)
/// carriage returns stay as they are.
class PlainText {
 public:
  enum class Target { kFile, kDumbTerminal };

  explicit PlainText(Target target) : target_(target) {}

  std::string filter(std::string_view text);

  /// "\n" when what was let through so far ends inside a line, else "": what finishes the
  /// stream's last line.
  std::string_view unfinished_line_end() const { return line_open_ ? "\n" : ""; }

 private:
  enum class State { kText, kEscape, kControl, kIntermediate, kString, kStringEscape };

  void take_text(char c, std::string& out);

  Target target_;
  State state_ = State::kText;
  bool line_open_ = false;        // text was let through since the last line break
  bool ended_by_return_ = false;  // a carriage return just ended the line
};

}  // namespace pctl
