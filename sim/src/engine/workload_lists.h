#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_client.h"

namespace pctl::sim {

/// A container of a Docker list: its id and state ("running", "exited", "created", ...).
struct ContainerSummary {
  std::string id;
  std::string state;
};

/// Every container, stopped ones too, that carries the label |key|=|value|; nullopt with |error|
/// set when the engine refuses the list.
std::optional<std::vector<ContainerSummary>> containers_labelled(const EngineClient& engine,
                                                                 std::string_view key,
                                                                 std::string_view value,
                                                                 std::string& error);

/// The ids of the Swarm services that carry the label |key|=|value|, as containers_labelled.
std::optional<std::vector<std::string>> services_labelled(const EngineClient& engine,
                                                          std::string_view key,
                                                          std::string_view value,
                                                          std::string& error);

}  // namespace pctl::sim
