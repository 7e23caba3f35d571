#pragma once

#include "server/router.h"
#include "world/model.h"

namespace pctl::sim {

inline constexpr const char* kUnknownEnvironment =
    "Unable to find an environment with the specified identifier inside the database";

/// The stack, the endpoint of the endpointId query and the stack's own endpoint, or nullptr
/// after the answer for the first check that fails (stack id, endpointId, environment, rights).
struct StackTarget {
  Stack* stack = nullptr;
  Endpoint* endpoint = nullptr;
};

StackTarget stack_target(Call& call, Model& model, const ApiKey& key,
                         const char* missing_endpoint_message);

/// A stack at Status 3 (a deploy running in the background): answers Portainer's 409 and
/// returns true.
bool refuse_while_deploying(Call& call, const Stack& stack);

}  // namespace pctl::sim
