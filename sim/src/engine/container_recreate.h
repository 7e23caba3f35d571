#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine_client.h"

namespace pctl::sim {

/// The end of a recreate: the new container's inspect, or the failure in Portainer's words
/// ("Pull image error <image>: ...", "Fetch container information error: ...").
struct RecreateOutcome {
  nlohmann::ordered_json container;
  std::string error;  // "" on success
};

/// Recreates |container| on |engine| as Portainer does: inspect it, pull its image's tag when
/// |pull|, stop it, rename it "<name>-old" and take it off its networks, create a new container
/// with its name, configuration, host configuration and first network, connect the others,
/// start it (whatever state the old one was in) and remove the old one. A failure after the
/// rename puts the old container back (name, networks, running) and removes the new one.
RecreateOutcome recreate_container(const EngineClient& engine, const std::string& container,
                                   bool pull);

}  // namespace pctl::sim
