#pragma once

#include <string>
#include <vector>

#include "engine/engine_client.h"

namespace pctl::sim {

// Portainer's check of whether a newer image exists, asked of a real engine: the local digests
// of a container's image (its RepoDigests, and the digest its reference pins) against the
// registry's digest of each tag the image goes by (the engine's /distribution/{name}/json).

/// The status of one container's image: "updated" (a local digest equals the registry's),
/// "outdated" (none does), "skipped" (no such container, or an image without any digest), or
/// "error" with |error| set when the image cannot be inspected or the registry cannot be asked.
struct FreshnessCheck {
  std::string status;
  std::string error;
};

FreshnessCheck container_image_freshness(const EngineClient& engine, const std::string& container);

/// The task containers of a Swarm service, as Portainer looks at them: exited ones are left out;
/// a task still being created, or none running, makes the service "preparing".
struct ServiceTasksCheck {
  std::string error;  // the engine refused the container list
  bool preparing = false;
  std::vector<FreshnessCheck> tasks;  // one per running task container
};

ServiceTasksCheck service_tasks_freshness(const EngineClient& engine,
                                          const std::string& service_id);

}  // namespace pctl::sim
