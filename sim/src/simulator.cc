/*
 * Wires the three simulated servers to one shared state, journal, fault table and stop signal, and
 * runs their lifecycle. The constructor gives each listener kind a Listener, a RequestPipeline and
 * a Router, then registers the routes. Only after that does it install the pipeline and router on
 * each listener's server. start() deploys the fixture's workload on the engines once, re-arms the
 * stop signal, and binds and starts the listeners. stop() triggers the signal and stops them, and
 * the destructor calls it.
 */
#include "simulator.h"

#include <csignal>
#include <stdexcept>

#include "bridge/engine_workload.h"
#include "control_routes.h"
#include "docker_proxy/routes.h"
#include "fixture/fixture.h"
#include "peers/routes.h"
#include "portainer_api/routes.h"

namespace pctl::sim {

// options_ is declared before state_, so it has already been moved in when the state's initializer
// reads options_.edition. The model is built with the current time, and when an edition is given
// it is played over the fixture's.
Simulator::Simulator(Json fixture, SimulatorOptions options)
    : options_(std::move(options)),
      state_([fixture = std::move(fixture), edition = options_.edition] {
        Model model = build_model(fixture, unix_now());
        if (edition) play_edition(model, *edition);
        return model;
      }),
      journal_(options_.journal_limit),
      engine_stacks_(engines_, options_.git_mirrors) {
  for (const auto& [endpoint, socket_path] : options_.engines) {
    engines_.emplace(endpoint, EngineClient(socket_path));
  }
  for (ListenerKind kind : kAllListeners) {
    Server& s = server(kind);
    // TLS needs both certificate files and membership in tls_listeners. For example, with files
    // set and only kPortainer listed, Vault and Gotify serve plain HTTP.
    const bool tls = options_.tls && options_.tls_listeners.count(kind) > 0;
    s.listener = std::make_unique<Listener>(kind, tls ? options_.tls : std::nullopt, journal_);
    s.pipeline = std::make_unique<RequestPipeline>(kind, journal_, faults_, stop_);
  }
  portainer_.router = std::make_unique<Router>(*portainer_.pipeline, portainer_fallback);
  add_control_routes(*portainer_.router, *this);
  add_endpoint_routes(*portainer_.router, state_);
  add_stack_create_routes(*portainer_.router, state_, engine_stacks_);
  // A Community server has no image status routes: they get the answer of an unknown path.
  const Edition edition = state_.reading([](const Model& model) { return model.edition; });
  add_image_update_routes(*portainer_.router, state_, engines_, edition);
  add_stack_routes(*portainer_.router, state_, engine_stacks_);
  add_stack_webhook_route(*portainer_.router, state_, engine_stacks_);
  add_stack_update_routes(*portainer_.router, state_, engine_stacks_);
  add_docker_proxy_routes(*portainer_.router, state_, engines_);
  portainer_.router->set_path_prefix(options_.portainer_prefix);
  vault_.router = std::make_unique<Router>(*vault_.pipeline, vault_fallback);
  add_vault_routes(*vault_.router, state_);
  gotify_.router = std::make_unique<Router>(*gotify_.pipeline, gotify_fallback);
  add_gotify_routes(*gotify_.router, state_);
  for (ListenerKind kind : kAllListeners) {
    Server& s = server(kind);
    s.pipeline->install(s.listener->server());
    s.router->install(s.listener->server());
  }
}

Simulator::~Simulator() { stop(); }

// Any kind other than kVault and kGotify falls through to the Portainer server.
Simulator::Server& Simulator::server(ListenerKind kind) {
  switch (kind) {
    case ListenerKind::kVault:
      return vault_;
    case ListenerKind::kGotify:
      return gotify_;
    case ListenerKind::kPortainer:
      break;
  }
  return portainer_;
}

Listener& Simulator::listener(ListenerKind kind) { return *server(kind).listener; }

void Simulator::start() {
  // A client that hangs up while a TLS answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // started_once_ stops a stop()/start() cycle from deploying the workload twice. It is set only
  // after a deploy that returned no error, so a failed deploy is tried again on the next start().
  if (!options_.engine_image.empty() && !started_once_) {
    const std::string error =
        deploy_fixture_workload(state_, engine_stacks_, options_.engine_image);
    if (!error.empty()) throw std::runtime_error("the fixture's workload on the engine: " + error);
    started_once_ = true;
  }
  // Re-arms the stop signal that an earlier stop() triggered, so a restarted simulator's pipelines
  // do not see it as stopping.
  stop_.reset();
  portainer_.listener->bind(options_.host, options_.portainer_port);
  vault_.listener->bind(options_.host, options_.vault_port);
  gotify_.listener->bind(options_.host, options_.gotify_port);
  for (ListenerKind kind : kAllListeners) server(kind).listener->start();
  started_ = true;
}

void Simulator::stop() {
  // started_ makes repeated calls do nothing, including the destructor's call after an explicit
  // stop().
  if (!started_) return;
  started_ = false;
  stop_.trigger();
  for (ListenerKind kind : kAllListeners) server(kind).listener->stop();
}

std::string Simulator::portainer_url() const {
  return portainer_.listener->base_url() + options_.portainer_prefix + "/api";
}

std::string Simulator::vault_url() const { return vault_.listener->base_url(); }

std::string Simulator::gotify_url() const { return gotify_.listener->base_url() + "/message"; }

std::string Simulator::control_url() const { return portainer_.listener->base_url() + "/_sim"; }

// Control API traffic is subtracted. For example, 5 connections of which 2 were control
// connections show as 3.
Json Simulator::stats() {
  Json json = Json::object();
  for (ListenerKind kind : kAllListeners) {
    Listener& l = listener(kind);
    const ListenerStats& s = l.stats();
    json[std::string(listener_name(kind))] = {
        {"tls", l.tls()},
        {"connections", s.connections - s.control_connections},
        {"tls_handshakes", s.tls_handshakes - s.control_tls_handshakes},
        {"tls_resumed", s.tls_resumed - s.control_tls_resumed},
        {"requests", s.requests.load()},
        {"control_connections", s.control_connections.load()}};
  }
  return json;
}

void Simulator::clear_stats() {
  for (ListenerKind kind : kAllListeners) listener(kind).stats().clear();
}

}  // namespace pctl::sim
