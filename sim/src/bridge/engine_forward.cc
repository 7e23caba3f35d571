/*
 * Relays a Docker proxy call to a real engine and copies the engine's answer back as the reply.
 */
#include "bridge/engine_forward.h"

#include <iostream>

#include "server/reply.h"

namespace pctl::sim {
namespace {

/// The raw target after ".../docker": "/containers/json?all=1", "/" when nothing follows.
std::string engine_target(const std::string& target) {
  static constexpr std::string_view kProxy = "/docker";
  // The search starts past "/api/endpoints/", so only a /docker after the endpoint part counts:
  // "/api/endpoints/3/docker/containers/json?all=1" gives "/containers/json?all=1".
  const std::size_t at = target.find(kProxy, std::string_view("/api/endpoints/").size());
  std::string rest = at == std::string::npos ? "" : target.substr(at + kProxy.size());
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  return rest;
}

}  // namespace

void forward_to_engine(Call& call, const EngineClient& engine) {
  EngineRequest request;
  request.method = call.req.method;
  request.target = engine_target(call.req.target);
  request.content_type = call.req.get_header_value("Content-Type");
  request.body = call.body.raw;
  EngineAnswer answer = engine.send(request);
  // Status 0 marks an engine that gave no HTTP answer; its error goes to stderr and the caller
  // gets 502.
  if (answer.status == 0) {
    std::cerr << "portainer-sim: engine " << engine.socket_path() << ": " << answer.error << "\n";
    reply_empty(call.res, 502);
    return;
  }
  // An answer with neither body nor Content-Type takes the empty-reply path with the engine's
  // status instead of setting empty content.
  if (answer.body.empty() && answer.content_type.empty()) {
    reply_empty(call.res, answer.status);
    return;
  }
  call.res.status = answer.status;
  call.res.set_content(std::move(answer.body), answer.content_type.c_str());
}

}  // namespace pctl::sim
