#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "model.h"

namespace pctl::sim {

/// Unix seconds now.
std::int64_t unix_now();

/// The simulated world, seeded from a fixture. Every route handler works on it under one lock,
/// so concurrent requests see each change whole.
class SimState {
 public:
  /// Builds the state; throws FixtureError when the fixture is malformed.
  explicit SimState(Json fixture);

  /// Back to what the fixture describes (same ids, as the id sequence restarts).
  void reset();

  /// Runs |work| with the model under the lock and returns its result.
  template <typename Work>
  auto with(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(model_);
  }

  /// The whole state as JSON, for the control API.
  Json dump();

 private:
  Json fixture_;
  std::mutex mutex_;
  Model model_;
};

}  // namespace pctl::sim
