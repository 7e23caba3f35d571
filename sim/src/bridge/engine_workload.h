#pragma once

#include <string>

#include "bridge/engine_stacks.h"
#include "world/state.h"

namespace pctl::sim {

/// Deploys the active stacks that the fixture gives the engine-backed endpoints on their engines,
/// each service running |image| (the fixture's own images are not on the engine); a compose
/// service the fixture has stopped is stopped again. Returns "" or what went wrong first.
std::string deploy_fixture_workload(SimState& state, EngineStacks& engine_stacks,
                                    const std::string& image);

}  // namespace pctl::sim
