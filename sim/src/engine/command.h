#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pctl::sim {

/// How a program run ended: its exit status, or -1 when it could not start, was killed or ran
/// past its time (|error| says which); |output| holds what it wrote to stdout and stderr.
struct CommandResult {
  int exit_code = -1;
  std::string output;
  std::string error;

  bool ok() const { return exit_code == 0; }
  /// The last line of the output that is not empty, else |error|: what a failure is named by.
  std::string complaint() const;
};

/// Runs |argv| (argv[0] looked up in PATH) without a shell, with the simulator's environment plus
/// |environment| (which wins), standard input from /dev/null, stdout and stderr together. The
/// program and the processes it started are killed after |time_limit|.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment,
                          std::chrono::milliseconds time_limit);

}  // namespace pctl::sim
