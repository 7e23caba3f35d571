#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "util/colour_filter.h"
#include "util/plain_text.h"

namespace pctl {

/// Standard output and standard error. Each call writes its text whole and flushes it, under a
/// lock, so lines printed by worker threads never interleave.
///
/// A stream that does not reach a terminal (a file, a pipe) gets plain text: no escape sequence
/// at all, a carriage return as a line break (see PlainText), each line begun with begin_line()
/// written whole, and a last line that ends with a line break once the console goes. A terminal
/// gets the text as it is written, less what set_colours() and set_dumb_terminal() take out.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err, bool out_is_terminal = true,
          bool err_is_terminal = true)
      : out_(out, out_is_terminal), err_(err, err_is_terminal) {}
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void out(std::string_view text);
  void err(std::string_view text);

  /// Text that begins a line whose end a later out() or err() writes (a status line's name
  /// before its check). A terminal gets it at once, as out() would give it; elsewhere it waits
  /// and goes with the text that ends the line, on that text's stream, so that a file gets the
  /// line once, whole, wherever its end is written.
  void begin_line(std::string_view text);

  /// A document for a script (--json): always standard output.
  void data(std::string_view text);
  /// With messages on standard error, out() writes there, so standard output holds only data().
  void set_messages_to_err(bool on);

  /// With colours off (NO_COLOR), colour and underline sequences are taken out of what a
  /// terminal gets.
  void set_colours(bool on);
  /// A dumb terminal (TERM=dumb) understands no escape sequence: a terminal gets none either.
  void set_dumb_terminal(bool on);

  /// Whether out() reaches a terminal that takes escape sequences, where a line may be drawn
  /// again over itself ("\r" and the line anew). Elsewhere a line is written once, as it ends.
  bool out_redraws() const;

 private:
  struct Stream {
    Stream(std::ostream& target, bool is_terminal) : stream(target), terminal(is_terminal) {}
    std::ostream& stream;
    bool terminal;
    ColourFilter colours;
    PlainText file{PlainText::Target::kFile};
    PlainText dumb{PlainText::Target::kDumbTerminal};
  };

  void write(Stream& stream, std::string_view text);  // under the lock
  mutable std::mutex mutex_;
  Stream out_;
  Stream err_;
  bool colours_ = true;
  bool dumb_terminal_ = false;
  bool messages_to_err_ = false;
  std::string begun_line_;  // what begin_line() holds back for a stream that is no terminal
};

/// The console of the process's standard output and standard error, each told whether it
/// reaches a terminal.
Console standard_console();

}  // namespace pctl
