/*
 * Decodes the recreate and force-update bodies with the Go-style decoder and struct reader. When
 * either decoding or reading a field fails, both functions answer 400 and return nullopt.
 */
#include "shapes/image_update_payloads.h"

#include "go/json.h"
#include "shapes/portainer_common.h"

namespace pctl::sim {

std::optional<bool> read_recreate_payload(Call& call) {
  GoDecoded decoded = go_decode(call.body.raw);
  GoStruct payload(decoded.value, "containers.RecreatePayload");
  const bool pull = payload.boolean("PullImage");
  // A decode error takes precedence over a field error as the detail of the reply.
  if (!decoded.ok() || !payload.error().empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload",
                          decoded.ok() ? payload.error() : decoded.error);
    return std::nullopt;
  }
  return pull;
}

std::optional<ForceUpdatePayload> read_force_update_payload(Call& call) {
  GoDecoded decoded = go_decode(call.body.raw);
  GoStruct payload(decoded.value, "endpoints.forceUpdateServicePayload");
  ForceUpdatePayload read{payload.string("ServiceID"), payload.boolean("PullImage")};
  // Same order as for recreate: the decode error first, then any field error; an empty result
  // means the body was valid.
  const std::string invalid = decoded.ok() ? payload.error() : decoded.error;
  if (!invalid.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", invalid);
    return std::nullopt;
  }
  return read;
}

}  // namespace pctl::sim
