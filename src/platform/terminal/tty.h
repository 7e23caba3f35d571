#pragma once

// Terminal plumbing shared by the line prompt and the dialogs: raw mode, where drawing goes, the
// screen width and window-size changes. Every class here restores what it changed when it goes
// out of scope, whichever way that happens.

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <memory>
#include <string>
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

/// True when a byte can be read from |fd| at once.
bool input_waiting(int fd);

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

// Input typed ahead of the next reader, kept process-wide. Bytes that reach the terminal while
// it is raw stay as they are once it is cooked again: a CR typed ahead of a cooked read never
// becomes the line feed that ends the line, and a Ctrl-D or Ctrl-C never acts. So a reader in
// raw mode that has its answer takes what is already waiting before it gives the terminal back
// (keep_typed_ahead), and every reader takes these bytes (take_typed_ahead) before it reads the
// terminal.

/// Takes all the bytes typed ahead; they come before anything the terminal still holds.
std::string take_typed_ahead();
/// Puts back, in front, the typed-ahead bytes that a reader took and did not use.
void put_back_typed_ahead(std::string_view unread);
/// Called by a reader in raw mode once it has its answer, while the terminal on |fd| is still
/// raw: the bytes already waiting there join the typed-ahead input. After an answer by CR, a LF
/// that is already there right behind it (typed ahead or waiting) is the second half of a CR LF,
/// one Enter, and is dropped; a LF that comes later is an Enter of its own. (Only raw input tells
/// a CR from a LF: cooked input turns the CR of an Enter into a LF too.)
void keep_typed_ahead(int fd, bool answered_by_carriage_return);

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
