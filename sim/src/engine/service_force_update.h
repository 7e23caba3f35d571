#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine_client.h"

namespace pctl::sim {

/// The end of a force update: the engine's update answer, or which step failed and why.
struct ForceUpdateOutcome {
  nlohmann::ordered_json answer;  // {"Warnings": ...} on success
  std::string failed_step;        // "" on success, "Error looking up service" or "Error force
                                  // update service"
  std::string error;
};

/// Force-updates the Swarm service |service_id| as Portainer does: inspect it (with defaults),
/// raise TaskTemplate.ForceUpdate by one, with |pull| drop the "@sha..." pin of its image, and
/// update it at the inspected version the way Docker's Go client does with QueryRegistry: the
/// image is pinned to the registry's digest of its tag (or, when the registry cannot be asked,
/// left as it is with the client's warning added to the answer).
ForceUpdateOutcome force_update_service(const EngineClient& engine, const std::string& service_id,
                                        bool pull);

}  // namespace pctl::sim
