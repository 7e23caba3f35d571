#include "platform/os/signal_cleanup.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process_tree.h"

namespace pctl {
namespace {

std::mutex registry_mutex;
std::set<pid_t> started_programs;          // guarded by registry_mutex
std::set<std::string> unfinished_folders;  // guarded by registry_mutex

struct ProcessEntry {
  char state = '?';
  pid_t parent = 0;
};

/// The state and parent of process |pid| from /proc; nullopt when it is not there (gone, or no
/// /proc to tell).
std::optional<ProcessEntry> process_entry(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // "pid (name) state parent ...": the name may hold blanks and parentheses, so it is skipped
  // up to the last ')'.
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(name_end + 1));
  ProcessEntry entry;
  if (!(rest >> entry.state >> entry.parent)) return std::nullopt;
  return entry;
}

/// True once |pid| has ended: no such process, or one that only waits to be reaped.
bool has_ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::optional<ProcessEntry> entry = process_entry(pid);
  return entry && (entry->state == 'Z' || entry->state == 'X');
}

void send_to_those_running(const std::vector<pid_t>& processes, int signal) {
  for (pid_t pid : processes) {
    if (!has_ended(pid)) ::kill(pid, signal);
  }
}

/// Waits up to |patience| for every one of |processes| to end; true when they all did.
bool all_ended(const std::vector<pid_t>& processes, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (std::all_of(processes.begin(), processes.end(), has_ended)) return true;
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
  // process was sent a signal for (SIGTERM from a service manager, say) is still at work, and so
  // are the programs it started.
  std::vector<pid_t> programs =
      with_descendants(std::vector<pid_t>(started_programs.begin(), started_programs.end()));
  send_to_those_running(programs, SIGTERM);
  if (!all_ended(programs, patience)) {
    send_to_those_running(programs, SIGKILL);
    all_ended(programs, patience);
  }
  started_programs.clear();
  for (const std::string& folder : unfinished_folders) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  unfinished_folders.clear();
}

}  // namespace pctl
