#pragma once

#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

// The peers Portainer's clients also speak to, each on a listener of its own.

/// Vault: token lookup-self and KV version 2 reads under the mount "secret".
void add_vault_routes(Router& router, SimState& state);
/// Gotify: POST /message and a few public reads.
void add_gotify_routes(Router& router, SimState& state);

/// Answers for paths no route takes. Vault: Go's 404 text outside /v1. Gotify (gin): its 404
/// text whatever the method.
void vault_fallback(Call& call, bool method_mismatch);
void gotify_fallback(Call& call, bool method_mismatch);

}  // namespace pctl::sim
