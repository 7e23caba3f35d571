/*
 * Holds one process-wide record, under a mutex, of the terminal settings to give back. Each
 * restore point's constructor overwrites the record and its destructor only marks it inactive, so
 * restore_terminal_before_exit acts on whichever point was made last, and only while that point
 * lives.
 */
#include "platform/terminal/restore.h"

#include <unistd.h>

#include <mutex>

namespace pctl {
namespace {

struct RestoreState {
  bool active = false;
  int fd = -1;
  termios saved{};
  int screen_fd = -1;
};

std::mutex state_mutex;
RestoreState state;

}  // namespace

TerminalRestorePoint::TerminalRestorePoint(int fd, const termios& saved, int screen_fd) {
  std::lock_guard lock(state_mutex);
  state = RestoreState{true, fd, saved, screen_fd};
}

TerminalRestorePoint::~TerminalRestorePoint() {
  std::lock_guard lock(state_mutex);
  state.active = false;
}

void restore_terminal_before_exit() {
  std::lock_guard lock(state_mutex);
  if (!state.active) return;
  ::tcsetattr(state.fd, TCSANOW, &state.saved);
  if (state.screen_fd >= 0) {
    // Leave the alternate screen and reset the scroll region, as ending the dialog would.
    static constexpr char kLeave[] = "\x1b[r\x1b[?1049l";
    [[maybe_unused]] ssize_t written = ::write(state.screen_fd, kLeave, sizeof kLeave - 1);
  }
  // Cleared, so a second call puts nothing back.
  state.active = false;
}

}  // namespace pctl
