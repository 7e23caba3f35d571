#include "support/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace pctl::testing {
namespace {

// Generous: a loaded machine (a whole suite in parallel, twenty processes of the concurrent-runs
// test) can hold a program up for seconds; only a child that keeps talking without ever showing
// the text waits this long.
constexpr std::chrono::milliseconds kPatience{60000};

}  // namespace

PtyChild::PtyChild(const std::vector<std::string>& args, unsigned short rows,
                   unsigned short columns, const std::map<std::string, std::string>& extra_env) {
  winsize size{rows, columns, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    for (const auto& [name, value] : extra_env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyChild::type(std::string_view keys) {
  note_activity();
  while (!keys.empty()) {
    ssize_t written = ::write(master_, keys.data(), keys.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("cannot write to the pseudo-terminal");
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PtyChild::resize(unsigned short rows, unsigned short columns) {
  winsize size{rows, columns, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyChild::signal(int signal) {
  note_activity();
  ::kill(pid_, signal);
}

bool PtyChild::wait_for(std::string_view text) {
  Clock::time_point deadline = start_waiting();
  while (true) {
    std::size_t found = output_.find(text, consumed_);
    if (found != std::string::npos) {
      consumed_ = found + text.size();
      return true;
    }
    if (!read_some(deadline)) return false;
  }
}

std::string PtyChild::wait_line(std::string_view prefix) {
  if (!wait_for(prefix)) return "";
  std::size_t start = consumed_ - prefix.size();
  if (!wait_for("\r\n")) return "";
  return output_.substr(start, consumed_ - 2 - start);
}

int PtyChild::wait_exit() {
  Clock::time_point deadline = start_waiting();
  while (read_some(deadline)) {
  }
  // A child that closed the terminal is about to end; one that fell silent with the terminal
  // open is not waited for again.
  if (!closed_) deadline = Clock::now();
  for (int status = 0;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return -1;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);  // the child closed its terminal: it is about to be reaped
  }
}

bool PtyChild::read_some(Clock::time_point deadline) {
  const Clock::time_point silent_until = last_activity_ + silence_limit_;
  const Clock::time_point until = std::min(deadline, silent_until);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd readable{master_, POLLIN, 0};
  if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
    silent_ = until == silent_until;
    return false;
  }
  char buffer[4096];
  ssize_t count = ::read(master_, buffer, sizeof buffer);
  if (count <= 0) {
    closed_ = true;  // EIO: the child closed the terminal
    return false;
  }
  note_activity();
  output_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

void PtyChild::note_activity() {
  last_activity_ = Clock::now();
  silent_ = false;
}

PtyChild::Clock::time_point PtyChild::start_waiting() {
  const Clock::time_point now = Clock::now();
  // After a wait that gave up on a silent child, the next one gives up at once too: a failing
  // test fails one silence after the child's last word, however many waits follow.
  if (!silent_) last_activity_ = std::max(last_activity_, now);
  return now + kPatience;
}

}  // namespace pctl::testing
