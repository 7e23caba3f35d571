#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/os/clock.h"
#include "run/settings.h"

namespace pctl {

/// How a change is followed until it took effect: the window it has, the pause between two
/// looks, and how long a container without a health check must have run to count as up.
struct WatchTiming {
  std::chrono::seconds window{kDefaultWaitWindowSeconds};
  std::chrono::seconds poll{kDefaultWaitPollSeconds};
  std::chrono::seconds grace{kDefaultWaitGraceSeconds};
};

/// The timing that |settings| give (PORTAINERCTL_WAIT_SECONDS and the others).
WatchTiming watch_timing(const Settings& settings);

/// Looks at items 0 .. |count| - 1 round after round, |timing.poll| apart, until |look| has
/// said of every one that it is settled (look(i) true; it is not asked again) or |timing.window|
/// has passed since the first round, which is the last look. The looks of one round run on up
/// to |workers| threads, so the waits of many items overlap. Once the user has interrupted the
/// run no round starts (see interruption.h). Returns which items were settled.
std::vector<bool> watch_until_settled(Clock& clock, const WatchTiming& timing, std::size_t count,
                                      std::size_t workers,
                                      const std::function<bool(std::size_t)>& look);

}  // namespace pctl
