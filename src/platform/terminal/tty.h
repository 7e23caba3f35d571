#pragma once

// Terminal plumbing shared by the line prompt and the dialogs: raw mode, where drawing goes, the
// screen width and window-size changes. Every class here restores what it changed when it goes
// out of scope, whichever way that happens.

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/os/console.h"
#include "platform/terminal/restore.h"

namespace pctl {

/// Calls setlocale(LC_CTYPE, "") the first time (LC_CTYPE only, so number and time formats stay
/// "C"); true when the terminal's character set is UTF-8.
bool terminal_speaks_utf8();

/// Puts the terminal on |fd| into raw mode: no line editing, no echo, and Ctrl-C, Ctrl-Z, Ctrl-S
/// and Ctrl-V arrive as bytes instead of acting. The saved settings come back on destruction.
class RawMode {
 public:
  explicit RawMode(int fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  std::unique_ptr<TerminalRestorePoint> restore_point_;
};

/// Where prompts and dialogs draw: standard output when it is the terminal (through the Console,
/// so the text stays in order with other output), else the controlling terminal, so redirecting
/// standard output to a file neither hides the prompt nor fills the file with escape codes.
class TtyOutput {
 public:
  explicit TtyOutput(Console& console);
  ~TtyOutput();
  TtyOutput(const TtyOutput&) = delete;
  TtyOutput& operator=(const TtyOutput&) = delete;

  void write(std::string_view text);
  /// The descriptor the text reaches.
  int fd() const;

 private:
  Console& console_;
  bool via_console_;
  int own_fd_ = -1;
};

/// The number of columns of the terminal on |fd|; 80 when it cannot be told.
std::size_t terminal_width(int fd);

/// Catches SIGWINCH while it lives and makes each one readable on fd(), whichever thread the
/// signal reaches; the previous handler comes back on destruction. One at a time.
class ResizeSignal {
 public:
  ResizeSignal();
  ~ResizeSignal();
  ResizeSignal(const ResizeSignal&) = delete;
  ResizeSignal& operator=(const ResizeSignal&) = delete;

  /// Readable after a window-size change.
  int fd() const { return read_fd_; }
  /// Consumes the pending notices; true when there was one.
  bool take();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool installed_ = false;
  struct ::sigaction previous_ {};
};

/// Asks the terminal to mark pasted text (bracketed paste) while it lives.
class BracketedPaste {
 public:
  explicit BracketedPaste(TtyOutput& out);
  ~BracketedPaste();
  BracketedPaste(const BracketedPaste&) = delete;
  BracketedPaste& operator=(const BracketedPaste&) = delete;

 private:
  TtyOutput& out_;
};

/// A line break typed or pasted as CR LF is one Enter: the reader that took the CR as Enter
/// notes it, and the next reader drops a LF that comes first.
void note_enter_by_carriage_return(bool by_carriage_return);
/// True once after an Enter by CR: the caller drops a LF that it reads first.
bool take_line_feed_to_drop();

/// Writes the show-cursor sequence on destruction: a hidden cursor never outlives a prompt.
class CursorShown {
 public:
  explicit CursorShown(TtyOutput& out) : out_(out) {}
  ~CursorShown();
  CursorShown(const CursorShown&) = delete;
  CursorShown& operator=(const CursorShown&) = delete;

 private:
  TtyOutput& out_;
};

}  // namespace pctl
