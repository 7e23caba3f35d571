/*
 * Turns EngineClient answers into replies worded like Docker's Go client: an unreachable engine, a
 * daemon error message, or decoded JSON. It also percent-encodes path segments and query values,
 * and builds label filters for list calls.
 */
#include "engine/docker_call.h"

#include <cstdio>

namespace pctl::sim {

DockerReply docker_call(const EngineClient& engine, const std::string& method,
                        const std::string& target, const std::string& body) {
  // A Content-Type is sent only with a body.
  EngineRequest request{method, target, body.empty() ? "" : "application/json", body};
  EngineAnswer answer = engine.send(request);
  DockerReply reply;
  reply.status = answer.status;
  // Status 0 comes from the client when no HTTP answer arrived.
  if (answer.status == 0) {
    reply.error = "Cannot connect to the Docker daemon at unix://" + engine.socket_path() +
                  ". Is the docker daemon running?";
    return reply;
  }
  // Parsing without exceptions marks bad JSON as discarded; it is replaced by null, so an empty
  // body also yields null.
  reply.value = nlohmann::ordered_json::parse(answer.body, nullptr, false);
  if (reply.value.is_discarded()) reply.value = nullptr;
  // Every status below 400, 304 included, is a success.
  if (answer.status < 400) return reply;
  // Without a JSON "message" string, the raw body is the message.
  std::string message = answer.body;
  if (reply.value.is_object() && reply.value.contains("message") &&
      reply.value["message"].is_string()) {
    message = reply.value["message"].get<std::string>();
  }
  reply.error = "Error response from daemon: " + message;
  return reply;
}

std::string percent_encoded(std::string_view text) {
  std::string encoded;
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      char escape[4];
      // Two uppercase hex digits: a space gives "%20"; four bytes hold the three characters and
      // the terminator.
      std::snprintf(escape, sizeof(escape), "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

std::string label_filter(std::string_view key, std::string_view value) {
  // Key "a" and value "b" give {"label":["a=b"]}, sent as %7B%22label%22%3A%5B%22a%3Db%22%5D%7D.
  const nlohmann::json filters = {{"label", {std::string(key) + "=" + std::string(value)}}};
  return percent_encoded(filters.dump());
}

}  // namespace pctl::sim
