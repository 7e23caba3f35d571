#pragma once

#include "server/router.h"

namespace pctl::sim {

class Simulator;

/// /_sim/...: journal, faults, reset, stats, state and new git commits for tests.
void add_control_routes(Router& router, Simulator& simulator);

}  // namespace pctl::sim
