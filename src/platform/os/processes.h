#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pctl {

/// A program could not be started. what() names the program and the reason.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// How a program ended, with what it wrote on standard error.
struct ProcessResult {
  int status = 0;      // as run() returns it
  std::string errors;  // standard error, the first 64 KiB
  /// The program passed its deadline and was killed, with every process it started.
  bool timed_out = false;
};

/// What a program collecting its errors is given beyond its arguments.
struct ProcessOptions {
  /// Variables set in the program's environment only (replacing any of the same name), so that
  /// what they hold is on no command line.
  std::vector<std::pair<std::string, std::string>> environment;
  /// How long the program may run: when it passes, the program and the processes it started are
  /// killed. None: as long as it takes.
  std::optional<std::chrono::milliseconds> deadline;
};

/// Runs programs with an argument vector, never through a shell. Abstract so tests can replace
/// it; the real one is SpawnProcesses.
class Processes {
 public:
  virtual ~Processes() = default;
  /// Runs |argv| (argv[0] looked up on PATH) with the terminal of this process, waits for it
  /// and returns its exit status (128 + signal number when a signal ended it).
  /// Throws ProcessError when the program cannot be started.
  virtual int run(const std::vector<std::string>& argv) = 0;
  /// Like run(), with the program's standard error collected instead of shown, and |options|.
  virtual ProcessResult run_collecting_errors(const std::vector<std::string>& argv,
                                              const ProcessOptions& options) = 0;
};

}  // namespace pctl
