#pragma once

#include <termios.h>

namespace pctl {

/// While it lives, the terminal settings to give back (and the alternate screen to leave) if the
/// program is ended from outside, by a signal sent while a prompt or dialog has the terminal.
/// One at a time; a later one replaces an earlier one until it ends.
class TerminalRestorePoint {
 public:
  /// |saved|: the settings of the terminal on |fd| before the prompt or dialog changed them.
  /// |screen_fd|: where a dialog draws, when it uses the alternate screen; -1 for none.
  TerminalRestorePoint(int fd, const termios& saved, int screen_fd = -1);
  ~TerminalRestorePoint();
  TerminalRestorePoint(const TerminalRestorePoint&) = delete;
  TerminalRestorePoint& operator=(const TerminalRestorePoint&) = delete;
};

/// Puts back what the live restore point saved, if any. For the path that ends the program.
void restore_terminal_before_exit();

}  // namespace pctl
