#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portainer/client/json.h"
#include "portainer/stacks/deploy_state.h"

namespace pctl {

/// What one look at a stack saw: its containers (a compose stack) or its services (Swarm), and
/// its record when that was looked at too.
struct ContainerSight {
  enum class Health { kNone, kStarting, kHealthy, kUnhealthy };
  std::string id;
  std::string name;
  std::string image_id;
  std::string state;  // Docker's State: running, exited, restarting, dead, created, ...
  Health health = Health::kNone;
};

struct ServiceSight {
  std::string id;
  std::string name;
  long long version = 0;     // Version.Index: grows with every update of the service
  std::string update_state;  // UpdateStatus.State; empty when the service was never updated
  std::string update_message;
  std::optional<long long> running_tasks;  // ServiceStatus, when the list gave it
  std::optional<long long> desired_tasks;
};

struct StackSight {
  bool swarm = false;
  std::vector<ContainerSight> containers;
  std::vector<ServiceSight> services;
  /// From the record, when it was looked at.
  std::optional<DeployState> deploy;
  std::string config_hash;  // GitConfig.ConfigHash: the commit the stack was deployed from
  long long update_date = 0;
  bool git_based = false;
  /// Why the look saw nothing usable (a refused request, no answer); the rest is empty then.
  std::optional<std::string> problem;
};

/// The containers of the Docker container list |list| that belong to compose project |stack|
/// (by their label, when the record has labels), by name.
std::vector<ContainerSight> read_container_sights(const Json& list, const std::string& stack);
/// The services of the Docker service list |list| of Swarm stack |stack| (by their namespace
/// label), by name.
std::vector<ServiceSight> read_service_sights(const Json& list, const std::string& stack);
/// Fills |sight|'s record fields from stack record |record|.
void read_record_sight(const Json& record, StackSight& sight);

/// What a look makes of a change it follows: still to come, done, failed; at the window's end
/// only: not known (a health check still starting), the stack still deploying (a failure whose
/// line says where to look again) or, for a redeploy, nothing changed.
enum class Verdict { kPending, kDone, kFailed, kUnknown, kStillDeploying, kUnchanged };
struct Judgement {
  Verdict verdict = Verdict::kPending;
  std::string detail;  // what was seen, for the line
};

/// Since when each container (by id) has been seen running, for the grace of one without a
/// health check; a look keeps it up to date.
using RunningSince = std::map<std::string, std::chrono::system_clock::time_point>;

/// Whether the stack runs: every container running and healthy where a health check says (one
/// without a health check running for |grace|), every service's tasks running and no update
/// paused or rolled back; at Status 4 a failure with the deploy's message. |last|: the window's
/// end, where what is still to come becomes a failure, or unknown for a health check still
/// starting.
Judgement judge_running(const StackSight& sight, RunningSince& since,
                        std::chrono::system_clock::time_point now, std::chrono::seconds grace,
                        bool last);
/// Whether the stack is stopped: no container of it left running, no service left.
Judgement judge_stopped(const StackSight& sight, bool last);
/// Whether a redeploy took effect against |before|: redeployed when containers, their images,
/// service versions or the deployed commit changed and the stack runs (judge_running); at the
/// window's end without a change, kUnchanged with why nothing changed (no new commit, a stack
/// that is not git-based).
Judgement judge_redeployed(const StackSight& before, const StackSight& after, RunningSince& since,
                           std::chrono::system_clock::time_point now, std::chrono::seconds grace,
                           bool last);
/// True when |after| differs from |before| in what a redeploy changes.
bool redeploy_changed(const StackSight& before, const StackSight& after);

}  // namespace pctl
