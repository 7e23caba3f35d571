#pragma once

#include "api/engine_stacks.h"
#include "engine/engine_client.h"
#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

class Simulator;

// Route tables, one concern each. Patterns are matched against the decoded path; a route
// variable is "([^/]+)" like gorilla/mux's {name}.

/// /api/status, /api/endpoints, /api/endpoints/{id}.
void add_endpoint_routes(Router& router, SimState& state);
/// /api/stacks listing, record, start, stop, delete and the public webhook; the stacks of
/// engine-backed endpoints are deployed and removed on their engines through |engine_stacks|.
void add_stack_routes(Router& router, SimState& state, EngineStacks& engine_stacks);
/// /api/stacks/create/{type}/{method}.
void add_stack_create_routes(Router& router, SimState& state, EngineStacks& engine_stacks);
/// /api/endpoints/{id}/docker/...: the Docker Engine behind Portainer, modelled or, for the
/// endpoints in |engines|, a real one.
void add_docker_proxy_routes(Router& router, SimState& state, const EnginesByEndpoint& engines);
/// Business edition image status, container recreate and service force update, acting on the
/// real engine of an endpoint in |engines|.
void add_image_update_routes(Router& router, SimState& state, const EnginesByEndpoint& engines);
/// Vault: token lookup-self and KV version 2 reads under the mount "secret".
void add_vault_routes(Router& router, SimState& state);
/// Gotify: POST /message and a few public reads.
void add_gotify_routes(Router& router, SimState& state);
/// /_sim/...: journal, faults, reset, stats and state for tests.
void add_control_routes(Router& router, Simulator& simulator);

}  // namespace pctl::sim

namespace pctl::sim {

/// Answers for paths no route takes. Portainer (gorilla/mux): 405 without a body when another
/// method would match, else Go's 404 text. Vault: Go's 404 text outside /v1. Gotify (gin): its
/// 404 text whatever the method.
void portainer_fallback(Call& call, bool method_mismatch);
void vault_fallback(Call& call, bool method_mismatch);
void gotify_fallback(Call& call, bool method_mismatch);

}  // namespace pctl::sim
