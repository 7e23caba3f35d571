#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "portainer/client/json.h"
#include "portainer/maintenance/update_watch.h"

namespace pctl {

// The watch of a recreated container: its inspect (GET .../containers/{id}/json through the
// Docker proxy) every poll until it is healthy (with a HEALTHCHECK) or has stayed running for the
// grace time (without one), or fails: unhealthy, exited, dead, restarting, or restarted.

/// What one inspect of a container shows of its state.
struct ContainerLook {
  std::string id;
  /// Name, without its leading "/".
  std::string name;
  /// State.Status: created, running, paused, restarting, removing, exited, dead.
  std::string status;
  /// State.Health.Status (starting, healthy, unhealthy); none without a HEALTHCHECK.
  std::optional<std::string> health;
  long restart_count = 0;
  std::string started_at;
  std::optional<long> exit_code;
  /// The image id (Image) and the reference it was created from (Config.Image).
  std::string image;
  std::string reference;
  /// The output of the last health check, printable and cut short; empty when there is none.
  std::string last_check_output;
};

/// Reads an inspect answer; fields it lacks stay empty.
ContainerLook read_container_look(const Json& inspect);

/// Where a watched container stands.
enum class ContainerVerdict { kPending, kPassed, kFailed };

struct ContainerJudgement {
  ContainerVerdict verdict = ContainerVerdict::kPending;
  /// "healthy", "running for 10 s", "unhealthy", "exited (code 1)", "restarted 2 times",
  /// "starting": what the line says of the container.
  std::string words;
};

/// Judges |now| against |first| (the look right after the recreate): a restart count above the
/// first one is a restart; exited, dead and restarting fail; unhealthy
/// fails, healthy passes; without a health check running passes once |running_for| reached
/// |grace|; anything else is pending.
ContainerJudgement judge_container(const ContainerLook& first, const ContainerLook& now,
                                   std::chrono::seconds running_for, std::chrono::seconds grace);

/// The act of a watched container run: records the image the container runs, recreates it with
/// a pull, and gives the watch of the new container (see ItemWatch).
WatchedAct recreate_and_watch(PortainerApi& api, const std::string& container_id);

}  // namespace pctl
