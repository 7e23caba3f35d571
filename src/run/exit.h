#pragma once

#include <stdexcept>
#include <string>

namespace pctl {

/// kExitOutdated: a --check run found something outdated and nothing failed.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitOutdated = 3 };

/// Ends the run with |code|; whatever had to be printed was printed by the thrower.
/// Only run_main catches it and turns it into the exit status.
struct ExitRequest {
  int code;
};

/// A failure that ends the run: run_main prints what() as one line on standard error and exits
/// with code().
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message, int code = kExitFailure)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace pctl
