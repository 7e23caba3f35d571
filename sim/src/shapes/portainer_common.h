#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/router.h"
#include "world/model.h"
#include "world/state.h"

namespace pctl::sim {

// What every authenticated Portainer route shares: the API key check, the environment route
// variable and the endpointId query parameter, with the real answers for each failure.

/// The caller's key, or nullopt after answering 401 with Portainer's body. The key is read from
/// the X-API-Key header, else from a query parameter named x-api-key in any case.
std::optional<ApiKey> authenticate(Call& call, const Model& model);

/// True when |key| may use the endpoint (admins may use all).
bool may_use_endpoint(const ApiKey& key, int endpoint_id);

using AuthedHandler = std::function<void(Call&, Model&, const ApiKey&)>;

/// A route handler that checks the key, then runs |handler| under the state lock.
RouteHandler authed(SimState& state, AuthedHandler handler);
/// authed for a handler that only reads the model: it runs alongside other readers.
RouteHandler authed_read(SimState& state, AuthedHandler handler);

/// The endpoint named by the route variable |id_text|, or nullptr after answering 400 (not a
/// number), 404 (unknown) or 403 (the key may not use it, with |denied| as message).
Endpoint* endpoint_from_route(Call& call, Model& model, const ApiKey& key,
                              const std::string& id_text,
                              std::string_view denied = "Permission denied to access environment");

/// The required query parameter endpointId, or nullopt after answering 400.
std::optional<int> endpoint_id_query(Call& call);

/// The stack named by the route variable, or nullptr after answering 400 or 404.
Stack* stack_from_route(Call& call, Model& model, const std::string& id_text);

}  // namespace pctl::sim
