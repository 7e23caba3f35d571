#pragma once

#include <cstdint>
#include <string>

#include "world/model.h"

namespace pctl::sim {

// Portainer's JSON shapes (the Business edition's field set, unless an edition is given).

/// A ResourceControl: Type 6 for a stack, 5 for a secret.
Json resource_control_json(int id, const std::string& resource_id, int type,
                           bool administrators_only, const Json& user_accesses);
/// An environment record of GET /endpoints, with a snapshot counted from the current state.
Json endpoint_json(const Endpoint& endpoint, const Model& model, std::int64_t now);
/// A stack record of GET /stacks (the git password is never shown).
Json stack_json(const Stack& stack, Edition edition);

}  // namespace pctl::sim
