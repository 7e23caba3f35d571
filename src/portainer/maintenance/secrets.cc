/*
 * Creates a Docker secret on a named endpoint through Portainer's proxy, sending the value
 * base64-encoded in Data, as Docker's secret create route takes it.
 */
#include "portainer/api.h"
#include "util/base64.h"

namespace pctl {

HttpResponse PortainerApi::create_secret(const std::string& name, const std::string& value,
                                         const std::optional<std::string>& endpoint_id_in,
                                         std::optional<int> timeout) {
  const std::string endpoint = endpoint_id_in.value_or("");
  // An absent endpoint name is looked up as the empty name; an unknown name throws before any
  // request is sent.
  const Id* id = endpoints.by_name.find(endpoint);
  if (id == nullptr) {
    throw no_endpoint_named(endpoint);
  }
  Json secret = Json::object();
  secret["Name"] = name;
  secret["Data"] = base64_encode(value);
  return _api_send_json("POST", "/endpoints/" + std::to_string(*id) + "/docker/secrets/create",
                        secret, timeout);
}

}  // namespace pctl
