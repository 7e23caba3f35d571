/*
 * Shared gatekeeping for Portainer routes. authenticate finds the caller's API key; authed and
 * authed_read wrap a handler so it runs with that key under write or shared read access to the
 * state; the route helpers turn ids into endpoints or stacks. Each helper either returns a value
 * or has already written the error reply, so callers only return on nullopt or nullptr.
 */
#include "shapes/portainer_common.h"

#include "go/json.h"
#include "server/reply.h"
#include "util/text.h"

namespace pctl::sim {

std::optional<ApiKey> authenticate(Call& call, const Model& model) {
  const httplib::Request& req = call.req;
  httplib::Response& res = call.res;
  std::string presented = req.get_header_value("X-API-Key");
  if (presented.empty()) {
    // The query is searched only when the header is absent or empty; the first parameter whose
    // name matches case-insensitively wins, and an empty value there still counts as no key.
    for (const auto& [name, value] : call.query.pairs()) {
      if (equal_ignoring_case(name, "x-api-key")) {
        presented = value;
        break;
      }
    }
  }
  if (presented.empty()) {
    // No key: Portainer falls back to a JWT (Authorization header or cookie); there are none
    // to be had here, so any bearer token is invalid.
    const bool bearer = req.has_header("Authorization");
    reply_portainer_error(res, 401,
                          bearer ? "Invalid JWT token" : "A valid authorization token is missing",
                          "Unauthorized");
    return std::nullopt;
  }
  // The first key whose text matches exactly decides: a key whose user was deleted is refused with
  // its own message, and no match at all reads as an invalid JWT.
  for (const ApiKey& key : model.api_keys) {
    if (key.key != presented) continue;
    if (key.user_deleted) {
      reply_portainer_error(res, 401, "An authorization token is invalid", "Unauthorized");
      return std::nullopt;
    }
    return key;
  }
  reply_portainer_error(res, 401, "Invalid JWT token", "Unauthorized");
  return std::nullopt;
}

// A key with no endpoint set is unrestricted; otherwise the id must be in its set.
bool may_use_endpoint(const ApiKey& key, int endpoint_id) {
  return key.admin || !key.endpoints || key.endpoints->count(endpoint_id) > 0;
}

namespace {

// The handler runs only after authentication succeeds; on failure the 401 has already been
// written.
void serve_authenticated(Call& call, Model& model, const AuthedHandler& handler) {
  std::optional<ApiKey> key = authenticate(call, model);
  if (key) handler(call, model, *key);
}

}  // namespace

RouteHandler authed(SimState& state, AuthedHandler handler) {
  // The state is captured by reference, so it must outlive every route built here; the key check
  // runs inside the same access as the handler, against the same model.
  return [&state, handler = std::move(handler)](Call& call) {
    state.with([&](Model& model) { serve_authenticated(call, model, handler); });
  };
}

RouteHandler authed_read(SimState& state, AuthedHandler handler) {
  return [&state, handler = std::move(handler)](Call& call) {
    state.reading([&](Model& model) { serve_authenticated(call, model, handler); });
  };
}

Endpoint* endpoint_from_route(Call& call, Model& model, const ApiKey& key,
                              const std::string& id_text, std::string_view denied) {
  int id = 0;
  std::string error;
  // The checks run as parse, then existence, then permission, so an unknown id gives 404 even for
  // a key that could not use it.
  if (!go_atoi(id_text, id, error)) {
    reply_portainer_error(call.res, 400, "Invalid environment identifier route variable", error);
    return nullptr;
  }
  Endpoint* endpoint = model.endpoint(id);
  if (endpoint == nullptr) {
    reply_portainer_error(call.res, 404,
                          "Unable to find an environment with the specified identifier inside "
                          "the database",
                          "Object not found inside the database");
    return nullptr;
  }
  if (!may_use_endpoint(key, id)) {
    reply_portainer_error(call.res, 403, denied, "Access denied to resource");
    return nullptr;
  }
  return endpoint;
}

std::optional<int> endpoint_id_query(Call& call) {
  const std::string text = call.query.value("endpointId");
  int id = 0;
  // An empty value reports this preset text; a value that is not a number reports whatever go_atoi
  // writes into the error.
  std::string error = "missing query parameter";
  if (text.empty() || !go_atoi(text, id, error)) {
    reply_portainer_error(call.res, 400, "Invalid query parameter: endpointId", error);
    return std::nullopt;
  }
  return id;
}

Stack* stack_from_route(Call& call, Model& model, const std::string& id_text) {
  int id = 0;
  std::string error;
  if (!go_atoi(id_text, id, error)) {
    reply_portainer_error(call.res, 400, "Invalid stack identifier route variable", error);
    return nullptr;
  }
  Stack* stack = model.stack(id);
  // No early return is needed here: the null stack is returned after the 404.
  if (stack == nullptr) {
    reply_portainer_error(call.res, 404,
                          "Unable to find a stack with the specified identifier inside the "
                          "database",
                          "Object not found inside the database");
  }
  return stack;
}

}  // namespace pctl::sim
