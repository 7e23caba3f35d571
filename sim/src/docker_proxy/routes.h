#pragma once

#include "engine/engine_client.h"
#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

/// /api/endpoints/{id}/docker/...: the Docker Engine behind Portainer, modelled or, for the
/// endpoints in |engines|, a real one.
void add_docker_proxy_routes(Router& router, SimState& state, const EnginesByEndpoint& engines);

}  // namespace pctl::sim
