#pragma once

#include "world/state.h"

namespace pctl::sim {

/// The whole state as JSON, for the control API: every endpoint with its containers, services
/// and secrets (with their image status), the stacks and the Gotify messages.
Json dump_state(SimState& state);

}  // namespace pctl::sim
