#pragma once

// The bodies of Portainer's recreate and force-update routes, read as Portainer reads them; the
// modelled and the engine-backed routes share them.

#include <optional>
#include <string>

#include "server/router.h"

namespace pctl::sim {

struct ForceUpdatePayload {
  std::string service_id;
  bool pull = false;
};

/// PullImage of a recreate body, or nullopt after answering 400 "Invalid request payload".
std::optional<bool> read_recreate_payload(Call& call);

/// A force-update body, or nullopt after answering 400 "Invalid request payload".
std::optional<ForceUpdatePayload> read_force_update_payload(Call& call);

}  // namespace pctl::sim
