// Portainer's environment list, its public status and its version.
#include "portainer_api/routes.h"
#include "server/reply.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"

namespace pctl::sim {

namespace {

/// The public status (portainer.Status): both editions answer the same two members.
void server_status(Call& call, SimState& state) {
  // The status routes are registered without authed, so no key is needed; the model is only read,
  // through the const view that SimState::reading hands over.
  state.reading([&](const Model& model) {
    // InstanceID is a fixed string, so every call and every run report the same instance.
    reply_portainer_json(call.res, 200,
                         {{"Version", model.portainer_version},
                          {"InstanceID", "d4c3f1a2-5b6e-4c7d-8e9f-0a1b2c3d4e5f"}});
  });
}

/// GET /api/system/version (any valid key): the edition in ServerEdition; this server never
/// looks for a newer release.
void server_version(Call& call, Model& model, const ApiKey&) {
  // LatestVersion and every Build member are empty strings, and DatabaseVersion repeats the
  // Portainer version.
  reply_portainer_json(call.res, 200,
                       {{"UpdateAvailable", false},
                        {"LatestVersion", ""},
                        {"ServerVersion", model.portainer_version},
                        {"ServerEdition", edition_label(model.edition)},
                        {"DatabaseVersion", model.portainer_version},
                        {"Build",
                         {{"BuildNumber", ""},
                          {"ImageTag", ""},
                          {"NodejsVersion", ""},
                          {"YarnVersion", ""},
                          {"WebpackVersion", ""},
                          {"GoVersion", ""}}}});
}

}  // namespace

void add_endpoint_routes(Router& router, SimState& state) {
  // Both status paths share one handler and give identical answers.
  router.add("GET", "/api/status", [&state](Call& call) { server_status(call, state); });
  router.add("GET", "/api/system/status", [&state](Call& call) { server_status(call, state); });
  // authed_read checks the key before server_version runs; the key itself is not used in the
  // answer.
  router.add("GET", "/api/system/version", authed_read(state, server_version));

  router.add("GET", "/api/endpoints",
             authed(state, [](Call& call, Model& model, const ApiKey& key) {
               // One timestamp is taken for the whole list, so every endpoint's JSON is built
               // against the same now.
               const std::int64_t now = unix_now();
               Json list = Json::array();
               for (const Endpoint& endpoint : model.endpoints) {
                 // Endpoints the key may not use are left out of the list rather than refused.
                 if (may_use_endpoint(key, endpoint.id)) {
                   list.push_back(endpoint_json(endpoint, model, now));
                 }
               }
               // X-Total-Count counts only the listed endpoints, while X-Total-Available counts
               // all of them: with 5 endpoints of which the key may use 2, the headers are 2 and
               // 5.
               call.res.set_header("X-Total-Count", std::to_string(list.size()));
               call.res.set_header("X-Total-Available", std::to_string(model.endpoints.size()));
               reply_portainer_json(call.res, 200, list);
             }));

  router.add("GET", "/api/endpoints/([^/]+)",
             authed(state, [](Call& call, Model& model, const ApiKey& key) {
               // When endpoint_from_route returns nullptr it has already sent the 400/404/403, so
               // nothing more is written here.
               Endpoint* endpoint = endpoint_from_route(call, model, key, call.params[0]);
               if (endpoint)
                 reply_portainer_json(call.res, 200, endpoint_json(*endpoint, model, unix_now()));
             }));
}

}  // namespace pctl::sim
