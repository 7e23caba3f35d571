#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "portainer/maintenance/update_result.h"

namespace pctl {

class PortainerApi;

// With --wait an update run watches each item it acted on until the change took effect (a
// container healthy or running, a service's rollout completed), and with --rollback puts back
// what fails. The acts go one at a time, in the order of the status lines, as without --wait;
// each watch starts as soon as its act is answered and runs beside the others.

/// How a watch is paced (the settings PORTAINERCTL_WAIT_SECONDS, _POLL_SECONDS, _GRACE_SECONDS)
/// and whether what fails it is put back; the clock it waits on and the log it reports to.
struct WatchPace {
  Clock& clock;
  Log& log;
  std::chrono::seconds window;
  std::chrono::seconds poll;
  std::chrono::seconds grace;
  bool rollback = false;
};

/// "6 s": a duration as the lines of a watch give it.
inline std::string seconds_words(std::chrono::seconds seconds) {
  return std::to_string(seconds.count()) + " s";
}

/// What one watched item came to.
struct WatchOutcome {
  UpdateStatus status = UpdateStatus::kUpdated;
  /// The words after the item's mark on its result line ("healthy after 6 s"), printable.
  std::string text;
  /// Lines under the result line (a service's tasks), printable, without line breaks.
  std::vector<std::string> details;
  /// What the Gotify message says of a failed item after its name: "unhealthy, rolled back".
  std::string notice;
};

/// The watch of one item whose act was answered; followed on a worker thread of its own.
class ItemWatch {
 public:
  virtual ~ItemWatch() = default;
  /// Looks at the item (every poll, within the window) until it passes or fails its watch;
  /// with a rollback, puts back what failed and watches that in turn.
  virtual WatchOutcome follow(const WatchPace& pace) = 0;
  /// Where the item stands now, for the line of a run that is interrupted ("recreated, starting",
  /// "rolling back"). Safe while follow() runs on another thread.
  std::string state_now() const {
    std::lock_guard lock(state_mutex_);
    return state_;
  }

 protected:
  /// Records where the item stands now (see state_now).
  void set_state(std::string state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
  }

 private:
  mutable std::mutex state_mutex_;
  std::string state_;
};

/// The act of a watched run (always with a pull): why Portainer refused it, or its watch.
using WatchedAct = std::variant<std::string, std::unique_ptr<ItemWatch>>;

/// How the acts of a kind are watched: UpdatePolicy::watch.
struct UpdateWatch {
  /// Acts on item |id| of the run's endpoint as UpdatePolicy::act does with a pull, after
  /// recording what its watch and rollback need (the image it ran, the service's version).
  WatchedAct (*act)(PortainerApi& api, const std::string& id);
};

}  // namespace pctl
