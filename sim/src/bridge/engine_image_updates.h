#pragma once

#include "engine/engine_client.h"
#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

/// The image status, recreate and force update routes, each of which acts on Docker.
enum class ImageUpdateRoute {
  kStackStatus,      // GET /api/stacks/{id}/images_status
  kContainerStatus,  // GET /api/docker/{ep}/containers/{id}/image_status
  kServiceStatus,    // GET /api/docker/{ep}/services/{id}/image_status
  kRecreate,         // POST /api/docker/{ep}/containers/{id}/recreate
  kForceUpdate,      // PUT /api/endpoints/{ep}/forceupdateservice
};

/// |model_handler| for the endpoints the model plays. When the route's endpoint (a stack's
/// endpoint for kStackStatus) is up, may be used with the caller's key and has a real engine
/// behind it, the route acts on that engine the way Portainer does, asking it outside the
/// state's lock; every refusal before that (key, ids, rights, a down endpoint) stays the model's.
RouteHandler engine_backed(SimState& state, const EnginesByEndpoint& engines,
                           ImageUpdateRoute route, RouteHandler model_handler);

}  // namespace pctl::sim
