#include "platform/os/signal_cleanup.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

namespace pctl {
namespace {

std::mutex registry_mutex;
std::set<pid_t> started_programs;          // guarded by registry_mutex
std::set<std::string> unfinished_folders;  // guarded by registry_mutex

/// True once |pid| has ended (it may still wait to be reaped) or is no child of ours any more;
/// never reaps it, so the thread that waits for it still gets its status.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // ECHILD: reaped already
  }
  return info.si_pid == pid;
}

/// Waits up to |patience| for every one of |programs| to end; true when they all did.
bool all_ended(const std::set<pid_t>& programs, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (std::all_of(programs.begin(), programs.end(), has_ended)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
}

}  // namespace

void note_started_program(pid_t pid) {
  std::lock_guard lock(registry_mutex);
  started_programs.insert(pid);
}

void forget_started_program(pid_t pid) {
  std::lock_guard lock(registry_mutex);
  started_programs.erase(pid);
}

void note_unfinished_folder(const std::string& path) {
  std::lock_guard lock(registry_mutex);
  unfinished_folders.insert(path);
}

void forget_unfinished_folder(const std::string& path) {
  std::lock_guard lock(registry_mutex);
  unfinished_folders.erase(path);
}

void end_started_programs_and_remove_unfinished_folders(std::chrono::milliseconds patience) {
  std::lock_guard lock(registry_mutex);
  // A program the terminal's Ctrl-C reached has ended or is ending already; one that only this
  // process was sent a signal for (SIGTERM from a service manager, say) is still at work.
  for (pid_t pid : started_programs) {
    if (!has_ended(pid)) ::kill(pid, SIGTERM);
  }
  if (!all_ended(started_programs, patience)) {
    for (pid_t pid : started_programs) {
      if (!has_ended(pid)) ::kill(pid, SIGKILL);
    }
    all_ended(started_programs, patience);
  }
  started_programs.clear();
  for (const std::string& folder : unfinished_folders) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  unfinished_folders.clear();
}

}  // namespace pctl
