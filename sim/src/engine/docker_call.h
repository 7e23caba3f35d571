#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/engine_client.h"

namespace pctl::sim {

/// One Docker API call as Portainer's Go client makes it: the status, the decoded JSON body (null
/// when there is none or it is not JSON), and for a failure the text the Go client gives it.
struct DockerReply {
  int status = 0;  // 0: the engine could not be reached
  nlohmann::ordered_json value;
  std::string error;  // "" on success (2xx or 304)

  bool ok() const { return error.empty(); }
};

/// Sends |method| |target| with a JSON |body| ("" for none). A status of 400 or more becomes
/// "Error response from daemon: <Docker's message>", as the Go client words it; an engine that
/// cannot be reached becomes the Go client's "Cannot connect to the Docker daemon at ..." text.
DockerReply docker_call(const EngineClient& engine, const std::string& method,
                        const std::string& target, const std::string& body = "");

/// |text| percent-encoded for a query value or a path segment (RFC 3986 unreserved kept).
std::string percent_encoded(std::string_view text);

/// The query value of a Docker list filter on one label: {"label":["key=value"]}, encoded.
std::string label_filter(std::string_view key, std::string_view value);

}  // namespace pctl::sim
