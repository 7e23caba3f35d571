#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/os/interruption.h"
#include "platform/os/local_platform.h"
#include "platform/os/process_tree.h"
#include "platform/os/signal_cleanup.h"

extern char** environ;

namespace pctl {
namespace {

constexpr std::size_t kMaxCollectedErrors = 64 * 1024;

/// This process's environment with |added| set: "NAME=value" lines, the added ones last.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> lines;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    const std::string_view name = line.substr(0, line.find('='));
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) lines.emplace_back(line);
  }
  for (const auto& [name, value] : added) lines.push_back(name + "=" + value);
  return lines;
}

/// Kills |root| and every process it started, which stay in the terminal's process group (so
/// Ctrl-C and ssh's questions on the terminal reach them as before). Each is stopped before its
/// children are listed, so none can start another unseen; then all are killed.
void kill_process_tree(pid_t root) {
  std::vector<pid_t> stopped;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (::kill(pid, SIGSTOP) != 0) continue;
    stopped.push_back(pid);
    for (pid_t child : children_of(pid)) pending.push_back(child);
  }
  for (pid_t pid : stopped) ::kill(pid, SIGKILL);
}

}  // namespace

pid_t SpawnProcesses::spawn(const std::vector<std::string>& argv, int error_fd,
                            const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) throw ProcessError("no program to run");
  std::vector<char*> raw;
  for (const auto& word : argv) raw.push_back(const_cast<char*>(word.c_str()));
  raw.push_back(nullptr);
  std::vector<std::string> environment_lines;
  std::vector<char*> raw_environment;
  if (!environment.empty()) {
    environment_lines = environment_with(environment);
    for (auto& line : environment_lines) raw_environment.push_back(line.data());
    raw_environment.push_back(nullptr);
  }

  // The child starts with no blocked signals and default handling of SIGINT, whatever this
  // process has set up for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (error_fd >= 0) posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(),
                           raw_environment.empty() ? environ : raw_environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw ProcessError("cannot run " + argv[0] + ": " + std::strerror(error));
  note_started_program(pid);
  return pid;
}

int SpawnProcesses::wait_for(pid_t pid, const std::string& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw ProcessError("cannot wait for " + program + ": " + std::strerror(errno));
  }
  forget_started_program(pid);
  // A program that a signal to the whole run ended (the terminal's Ctrl-C reaches it too) is no
  // failure to report: the signal path is ending the process.
  if (interruption_noted()) wait_for_the_interrupted_run_to_end();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int SpawnProcesses::run(const std::vector<std::string>& argv) {
  return wait_for(spawn(argv, -1), argv.at(0));
}

ProcessResult SpawnProcesses::run_collecting_errors(const std::vector<std::string>& argv,
                                                    const ProcessOptions& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw ProcessError("cannot run " + (argv.empty() ? std::string() : argv[0]) + ": " +
                       std::strerror(errno));
  }
  pid_t pid = 0;
  try {
    pid = spawn(argv, pipe_fds[1], options.environment);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(pipe_fds[1]);
  ProcessResult result;
  using Steady = std::chrono::steady_clock;
  // A plain time point beside a flag: g++ 12 at -O1 misreads an optional one as uninitialised.
  const bool has_deadline = options.deadline.has_value();
  const Steady::time_point deadline =
      has_deadline ? Steady::now() + *options.deadline : Steady::time_point::max();
  char buffer[4096];
  for (;;) {
    if (has_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      pollfd readable{pipe_fds[0], POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        // Whatever still holds the pipe is killed too; nothing more is waited for from it.
        kill_process_tree(pid);
        result.timed_out = true;
        break;
      }
    }
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t room = kMaxCollectedErrors - result.errors.size();
    result.errors.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(pipe_fds[0]);
  result.status = wait_for(pid, argv[0]);
  return result;
}

}  // namespace pctl
