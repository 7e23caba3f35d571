/*
 * Recognises secret creations on the proxy route and, once one has gone to a real engine, rewrites
 * a successful answer into the proxy's own reply. forward_secret_creation relays the call,
 * created_secret_id checks for a 201 carrying a string ID, and secret_creation_answer builds a 200
 * body with that ID and a new resource control owned by the caller. The only shared state touched
 * is the model's resource-control counter.
 */
#include "bridge/engine_secret_create.h"

#include <regex>

#include "bridge/engine_forward.h"
#include "server/reply.h"
#include "shapes/portainer_json.h"

namespace pctl::sim {

bool is_secret_creation(const std::string& method, const std::string& path) {
  // The optional version segment lets both /docker/secrets/create and /docker/v1.41/secrets/create
  // match; regex_match needs the whole path to match, so extra segments after create are refused.
  static const std::regex route("/api/endpoints/[^/]+/docker(/v[0-9.]+)?/secrets/create");
  return method == "POST" && std::regex_match(path, route);
}

std::optional<std::string> created_secret_id(const EngineAnswer& answer) {
  if (answer.status != 201) return std::nullopt;
  // Parsing with exceptions off turns a malformed body into a discarded value, which fails
  // is_object, so bad JSON gives nothing instead of throwing.
  const Json body = Json::parse(answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("ID") || !body["ID"].is_string()) return std::nullopt;
  return body["ID"].get<std::string>();
}

nlohmann::ordered_json secret_creation_answer(const std::string& secret_id, int resource_control_id,
                                              int user_id) {
  const Json access = Json::array({{{"UserId", user_id}, {"AccessLevel", 1}}});
  return {{"ID", secret_id},
          {"Portainer",
           {{"ResourceControl",
             resource_control_json(resource_control_id, secret_id, 5, false, access)}}}};
}

void forward_secret_creation(Call& call, const EngineClient& engine, SimState& state, int user_id) {
  forward_to_engine(call, engine);
  // The forwarded reply is wrapped back into an EngineAnswer so the same 201 and ID check applies;
  // on any other outcome the engine's reply is left as sent.
  const std::optional<std::string> id = created_secret_id({call.res.status, "", call.res.body, ""});
  if (!id) return;
  // Portainer keeps a resource control for the new secret and answers 200 with it.
  const int resource_control_id =
      state.with([](Model& model) { return model.next_resource_control_id++; });
  reply_portainer_json(call.res, 200, secret_creation_answer(*id, resource_control_id, user_id));
}

}  // namespace pctl::sim
