/*
 * Reads the wait timing from the settings and polls a set of items round by round, asking only
 * those not yet settled, with each round's looks spread over a worker pool, until all have settled
 * or the window has ended.
 */
#include "portainer/stacks/watch_loop.h"

#include <algorithm>

#include "platform/os/interruption.h"
#include "platform/os/worker_pool.h"

namespace pctl {

WatchTiming watch_timing(const Settings& settings) {
  return {std::chrono::seconds(settings.wait_window_seconds),
          std::chrono::seconds(settings.wait_poll_seconds),
          std::chrono::seconds(settings.wait_grace_seconds)};
}

std::vector<bool> watch_until_settled(Clock& clock, const WatchTiming& timing, std::size_t count,
                                      std::size_t workers,
                                      const std::function<bool(std::size_t)>& look) {
  std::vector<bool> settled(count, false);
  const auto start = clock.now();
  for (;;) {
    if (interruption_noted()) wait_for_the_interrupted_run_to_end();
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < count; ++i) {
      if (!settled[i]) pending.push_back(i);
    }
    // The element type is char rather than bool so that each worker writes its own byte; the
    // packed bits of vector<bool> would make writes to different slots share storage.
    std::vector<char> now_settled(pending.size(), 0);
    run_in_pool(workers, pending.size(),
                [&](std::size_t k) { now_settled[k] = look(pending[k]) ? 1 : 0; });
    bool all = true;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (now_settled[k]) {
        settled[pending[k]] = true;
      } else {
        all = false;
      }
    }
    if (all) return settled;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    const std::chrono::milliseconds window = timing.window;
    if (elapsed >= window) return settled;
    // The pause never runs past the window: with a 300 s window, a 5 s poll and 298 s elapsed, it
    // sleeps 2 s, and the round after that is the last.
    clock.sleep_for(std::min<std::chrono::milliseconds>(timing.poll, window - elapsed));
  }
}

}  // namespace pctl
