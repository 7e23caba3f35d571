// Portainer's environment list and its public status.
#include "portainer_api/routes.h"
#include "server/reply.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"

namespace pctl::sim {

void add_endpoint_routes(Router& router, SimState& state) {
  router.add("GET", "/api/status", [&state](Call& call) {
    state.with([&](Model& model) {
      reply_portainer_json(call.res, 200,
                           {{"Version", model.portainer_version},
                            {"InstanceID", "d4c3f1a2-5b6e-4c7d-8e9f-0a1b2c3d4e5f"}});
    });
  });

  router.add("GET", "/api/endpoints",
             authed(state, [](Call& call, Model& model, const ApiKey& key) {
               const std::int64_t now = unix_now();
               Json list = Json::array();
               for (const Endpoint& endpoint : model.endpoints) {
                 if (may_use_endpoint(key, endpoint.id)) {
                   list.push_back(endpoint_json(endpoint, model, now));
                 }
               }
               call.res.set_header("X-Total-Count", std::to_string(list.size()));
               call.res.set_header("X-Total-Available", std::to_string(model.endpoints.size()));
               reply_portainer_json(call.res, 200, list);
             }));

  router.add("GET", "/api/endpoints/([^/]+)",
             authed(state, [](Call& call, Model& model, const ApiKey& key) {
               Endpoint* endpoint = endpoint_from_route(call, model, key, call.params[0]);
               if (endpoint)
                 reply_portainer_json(call.res, 200, endpoint_json(*endpoint, model, unix_now()));
             }));
}

}  // namespace pctl::sim
