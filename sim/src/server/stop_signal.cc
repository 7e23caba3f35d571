/*
 * A mutex-guarded flag: trigger() sets it and wakes every waiter, wait_for() sleeps until it is
 * set or the time runs out, and reset() clears it again.
 */
#include "server/stop_signal.h"

namespace pctl::sim {

void StopSignal::trigger() {
  {
    std::lock_guard lock(mutex_);
    triggered_ = true;
  }
  changed_.notify_all();
}

void StopSignal::reset() {
  std::lock_guard lock(mutex_);
  triggered_ = false;
}

bool StopSignal::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // The predicate makes a trigger() that came before the wait return true at once.
  return changed_.wait_for(lock, duration, [this] { return triggered_; });
}

}  // namespace pctl::sim
