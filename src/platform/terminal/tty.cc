/*
 * Sets up the terminal state a raw prompt needs and gives it back in each destructor. Raw mode
 * registers a restore point for the exit path, drawing goes through the Console or an own /dev/tty
 * descriptor, and SIGWINCH becomes bytes on a non-blocking pipe that a poll loop can watch. A raw
 * reader takes the typed-ahead buffer first, puts back what it did not use, then calls
 * keep_typed_ahead while still raw, so bytes that arrived are saved before cooked mode returns.
 */
#include "platform/terminal/tty.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace pctl {
namespace {

// Atomic because the signal handler may run on any thread; -1 while no ResizeSignal lives.
std::atomic<int> resize_pipe_write_end{-1};

// Runs as a signal handler, so it only writes one byte and restores errno for the interrupted
// code.
void on_window_change(int) {
  int saved_errno = errno;
  int fd = resize_pipe_write_end.load();
  if (fd >= 0) {
    char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte instead of blocking the handler; one
    // pending byte is enough for take().
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

bool terminal_speaks_utf8() {
  static std::once_flag once;
  // Only the first call sets the locale; every call reads the code set again.
  std::call_once(once, [] { std::setlocale(LC_CTYPE, ""); });
  return std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
}

RawMode::RawMode(int fd) : fd_(fd) {
  // Without a terminal on fd_ there is nothing to save, so this throws before anything is changed.
  if (::tcgetattr(fd_, &saved_) != 0) {
    throw std::logic_error("raw mode needs a terminal on descriptor " + std::to_string(fd_));
  }
  termios raw = saved_;
  // ISIG off lets Ctrl-C and Ctrl-Z through as bytes, IEXTEN off Ctrl-V, and IXON off below
  // Ctrl-S.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // ICRNL off keeps Enter as CR, which keep_typed_ahead relies on to tell the CR LF of one Enter
  // from a separate LF.
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // Each read waits for at least one byte, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Nothing typed ahead is thrown away: TCSADRAIN only waits for pending output.
  if (::tcsetattr(fd_, TCSADRAIN, &raw) != 0) {
    throw std::runtime_error("cannot switch the terminal to raw mode");
  }
  // Set only after the switch worked, and the restore point made last, so neither exists for
  // settings that were not changed.
  active_ = true;
  restore_point_ = std::make_unique<TerminalRestorePoint>(fd_, saved_);
}

RawMode::~RawMode() {
  // Released before restoring, so restore_terminal_before_exit no longer acts for this mode.
  restore_point_.reset();
  if (active_) ::tcsetattr(fd_, TCSADRAIN, &saved_);
}

TtyOutput::TtyOutput(Console& console)
    : console_(console), via_console_(::isatty(STDOUT_FILENO) == 1) {
  if (via_console_) return;
  // On failure own_fd_ stays -1 and fd() falls back to standard input.
  own_fd_ = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

TtyOutput::~TtyOutput() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

int TtyOutput::fd() const {
  if (via_console_) return STDOUT_FILENO;
  return own_fd_ >= 0 ? own_fd_ : STDIN_FILENO;  // a terminal is usually open for both ways
}

void TtyOutput::write(std::string_view text) {
  if (via_console_) {
    console_.out(text);
    return;
  }
  // write may take only part of the text, so this loops; EINTR retries.
  while (!text.empty()) {
    ssize_t written = ::write(fd(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the terminal is gone: nothing left to show anything on
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool input_waiting(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

std::size_t terminal_width(int fd) {
  winsize size{};
  // A reported width of 0 counts as unknown too.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

ResizeSignal::ResizeSignal() {
  int ends[2];
  // Without a pipe fd() is -1 and the prompt loop polls standard input alone.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no resize notices, still usable
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  // Stored before the handler is installed, so the first signal already finds the pipe.
  resize_pipe_write_end.store(write_fd_);
  struct sigaction action {};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a resize interrupts the prompt loop's poll with EINTR, so the loop wakes and
  // sees it.
  action.sa_flags = 0;
  installed_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
}

ResizeSignal::~ResizeSignal() {
  if (installed_) ::sigaction(SIGWINCH, &previous_, nullptr);
  // Cleared before the pipe closes, so a late handler call never writes to a closed descriptor.
  resize_pipe_write_end.store(-1);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

bool ResizeSignal::take() {
  if (read_fd_ < 0) return false;
  bool any = false;
  char buffer[64];
  while (::read(read_fd_, buffer, sizeof buffer) > 0) any = true;
  return any;
}

CursorShown::~CursorShown() { out_.write("\x1b[?25h"); }

BracketedPaste::BracketedPaste(TtyOutput& out) : out_(out) { out_.write("\x1b[?2004h"); }

BracketedPaste::~BracketedPaste() { out_.write("\x1b[?2004l"); }

namespace {

std::mutex typed_ahead_mutex;
std::string typed_ahead;  // guarded by typed_ahead_mutex

}  // namespace

std::string take_typed_ahead() {
  std::lock_guard lock(typed_ahead_mutex);
  // Leaves the buffer empty; the caller holds these bytes until it puts back the unused ones.
  return std::exchange(typed_ahead, std::string());
}

void put_back_typed_ahead(std::string_view unread) {
  std::lock_guard lock(typed_ahead_mutex);
  typed_ahead.insert(0, unread);
}

void keep_typed_ahead(int fd, bool answered_by_carriage_return) {
  std::lock_guard lock(typed_ahead_mutex);
  bool drop_line_feed = answered_by_carriage_return;
  // Only the first buffered byte can be right behind the CR; once anything is buffered, a LF read
  // below is not, so the flag ends here. Example: a CR answer with "\nabc" buffered leaves "abc".
  if (drop_line_feed && !typed_ahead.empty()) {
    if (typed_ahead.front() == '\n') typed_ahead.erase(0, 1);
    drop_line_feed = false;
  }
  char buffer[256];
  // Reads only while bytes are waiting, so this never blocks; after a CR answer with an empty
  // buffer and "\nls" waiting, "ls" is kept.
  while (input_waiting(fd)) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // the terminal closed
    std::string_view bytes(buffer, static_cast<std::size_t>(count));
    // Only the first chunk read can hold the LF that completes the CR.
    if (std::exchange(drop_line_feed, false) && bytes.front() == '\n') bytes.remove_prefix(1);
    typed_ahead += bytes;
  }
}

}  // namespace pctl
