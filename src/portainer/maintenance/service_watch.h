#pragma once

#include <optional>
#include <string>
#include <vector>

#include "portainer/client/json.h"
#include "portainer/maintenance/update_watch.h"

namespace pctl {

// The watch of a force-updated service: its record (GET .../services/{id} through the Docker
// proxy) every poll until the rollout's UpdateStatus.State is completed, or paused or rolled back
// (a failure, with Docker's message); the tasks' states and errors are reported with a failure.

/// What one look at a service shows of its rollout.
struct ServiceLook {
  long version = 0;
  /// UpdateStatus.State, .Message and .StartedAt; none for a service never updated.
  std::optional<std::string> state;
  std::string message;
  std::string started_at;
  /// The spec, which a rollback request carries.
  Json spec;
};

ServiceLook read_service_look(const Json& service);

/// The newest task of each slot (or node, for a global service) of a task list, as lines:
/// "task 1: running", "task 2: rejected: No such image: app:bad". In slot order.
std::vector<std::string> task_lines(const Json& tasks);

/// The act of a watched service run: records the service's version and rollout, force-updates
/// it with a pull, and gives the watch of its rollout (see ItemWatch).
WatchedAct force_update_and_watch(PortainerApi& api, const std::string& service_id);

}  // namespace pctl
