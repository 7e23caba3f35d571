#pragma once

#include "bridge/engine_stacks.h"
#include "engine/engine_client.h"
#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

// Route tables, one concern each. Patterns are matched against the decoded path; a route
// variable is "([^/]+)" like gorilla/mux's {name}.

/// /api/status, /api/system/status, /api/system/version, /api/endpoints, /api/endpoints/{id}.
void add_endpoint_routes(Router& router, SimState& state);
/// /api/stacks listing, record, start, stop and delete; the stacks of engine-backed endpoints
/// are deployed and removed on their engines through |engine_stacks|.
void add_stack_routes(Router& router, SimState& state, EngineStacks& engine_stacks);
/// The public stack webhook, POST /api/stacks/webhooks/{id}, by the edition's rule.
void add_stack_webhook_route(Router& router, SimState& state, EngineStacks& engine_stacks);
/// PUT /api/stacks/{id} and /api/stacks/{id}/git/redeploy (modelled endpoints only).
void add_stack_update_routes(Router& router, SimState& state, EngineStacks& engine_stacks);
/// /api/stacks/create/{type}/{method}.
void add_stack_create_routes(Router& router, SimState& state, EngineStacks& engine_stacks);
/// Container recreate and service force update, and on the Business edition the image status
/// routes, acting on the real engine of an endpoint in |engines|.
void add_image_update_routes(Router& router, SimState& state, const EnginesByEndpoint& engines,
                             Edition edition);

/// The answer for paths no route takes (gorilla/mux): 405 without a body when another method
/// would match, else Go's 404 text.
void portainer_fallback(Call& call, bool method_mismatch);

}  // namespace pctl::sim
