#pragma once

#include <stdexcept>
#include <string>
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
  /// Like run(), with the program's standard error collected instead of shown.
  virtual ProcessResult run_collecting_errors(const std::vector<std::string>& argv) = 0;
};

}  // namespace pctl
