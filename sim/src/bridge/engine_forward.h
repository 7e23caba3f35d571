#pragma once

#include "engine/engine_client.h"
#include "server/router.h"

namespace pctl::sim {

/// Passes a Docker proxy request (/api/endpoints/{id}/docker/...) to |engine| as Portainer's
/// proxy does for an administrator: method, the path after /docker (any /v1.xx prefix kept), the
/// query as sent, the body and its Content-Type; the engine's status, Content-Type and body come
/// back unchanged. An engine that cannot be reached gets the 502 of Go's reverse proxy.
void forward_to_engine(Call& call, const EngineClient& engine);

}  // namespace pctl::sim
