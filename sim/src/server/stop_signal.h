#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pctl::sim {

/// Wakes every pause of the servers (fault delays, trickled bodies) when the simulator stops, so
/// stopping never waits for an injected delay to run out.
class StopSignal {
 public:
  void trigger();
  void reset();
  bool triggered() const;
  /// Pauses for |duration| or until trigger(); true when the pause was cut short by a stop.
  bool wait_for(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool triggered_ = false;
};

}  // namespace pctl::sim
