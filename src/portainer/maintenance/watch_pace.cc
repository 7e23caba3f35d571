/*
 * Packs the platform's clock and log, the three wait settings as whole seconds, and --rollback
 * into one WatchPace.
 */
#include "portainer/api.h"

namespace pctl {

WatchPace PortainerApi::watch_pace() const {
  return WatchPace{platform_.clock,
                   platform_.log,
                   std::chrono::seconds(wait_window_seconds_),
                   std::chrono::seconds(wait_poll_seconds_),
                   std::chrono::seconds(wait_grace_seconds_),
                   args.rollback};
}

}  // namespace pctl
