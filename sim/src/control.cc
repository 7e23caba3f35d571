// The control API for tests, on the Portainer listener under /_sim (never journalled, never
// faulted).
#include "control_routes.h"
#include "fixture/node.h"
#include "fixture/sections.h"
#include "server/reply.h"
#include "shapes/state_dump.h"
#include "simulator.h"
#include "world/images.h"
#include "world/stack_deployment.h"

namespace pctl::sim {
namespace {

void reply_control_error(httplib::Response& res, const std::string& message) {
  reply_json(res, 400, {{"error", message}}, false);
}

void get_journal(Call& call, Simulator& simulator) {
  std::optional<ListenerKind> listener;
  if (call.query.has("listener")) {
    listener = parse_listener(call.query.value("listener"));
    if (!listener) {
      reply_control_error(call.res, "listener must be portainer, vault or gotify");
      return;
    }
  }
  std::uint64_t after = 0;
  if (call.query.has("after")) {
    try {
      after = std::stoull(call.query.value("after"));
    } catch (const std::exception&) {
      reply_control_error(call.res, "after must be a sequence number");
      return;
    }
  }
  reply_json(call.res, 200, simulator.journal().to_json(listener, after), false);
}

void add_faults(Call& call, Simulator& simulator) {
  Json definition;
  try {
    definition = Json::parse(call.body.raw);
  } catch (const Json::parse_error& e) {
    reply_control_error(call.res, std::string("the body is not JSON: ") + e.what());
    return;
  }
  std::vector<Fault> faults;
  try {
    if (definition.is_array()) {
      for (const Json& item : definition) faults.push_back(parse_fault(item));
    } else {
      faults.push_back(parse_fault(definition));
    }
  } catch (const FaultError& e) {
    reply_control_error(call.res, e.what());
    return;
  }
  Json ids = Json::array();
  for (Fault& fault : faults) ids.push_back(simulator.faults().add(std::move(fault)));
  reply_json(call.res, 200, {{"ids", ids}}, false);
}

void reset(Call& call, Simulator& simulator) {
  try {
    simulator.state().reset();
  } catch (const FixtureError& e) {
    reply_json(call.res, 500, {{"error", e.what()}}, false);
    return;
  }
  simulator.faults().clear();
  simulator.journal().clear();
  simulator.clear_stats();
  reply_empty(call.res, 204);
}

/// PUT /_sim/deploy: the fixture's "deploy" section, in place of the current one.
void set_deploy_mode(Call& call, Simulator& simulator) {
  Json definition;
  try {
    definition = Json::parse(call.body.raw);
    FixtureNode node(definition, "");
    simulator.state().with([&](Model& model) {
      Model scratch;
      read_deploy(node, scratch);
      model.deploy = std::move(scratch.deploy);
      if (model.deploy.background) {
        track_deployments(model);
      } else {
        for (Stack& stack : model.stacks) stack.deployment_status.reset();
      }
    });
  } catch (const Json::parse_error& e) {
    reply_control_error(call.res, std::string("the body is not JSON: ") + e.what());
    return;
  } catch (const FixtureError& e) {
    reply_control_error(call.res, e.place() + ": " + e.reason());
    return;
  }
  reply_empty(call.res, 204);
}

/// POST /_sim/images/prune {"endpoint": ID, "image": "sha256:..."}: that image goes, or without
/// "image" every image no container runs and no tag names (docker image prune).
void prune_images(Call& call, Simulator& simulator) {
  Json request;
  try {
    request = Json::parse(call.body.raw);
  } catch (const Json::parse_error& e) {
    reply_control_error(call.res, std::string("the body is not JSON: ") + e.what());
    return;
  }
  if (!request.is_object() || !request.contains("endpoint") ||
      !request["endpoint"].is_number_integer() ||
      (request.contains("image") && !request["image"].is_string())) {
    reply_control_error(call.res, "expected {\"endpoint\": ID, \"image\": \"ID or reference\"}");
    return;
  }
  std::string error;
  Json pruned = Json::array();
  simulator.state().with([&](Model& model) {
    Endpoint* endpoint = model.endpoint(request["endpoint"].get<int>());
    if (endpoint == nullptr) {
      error = "no endpoint with id " + request["endpoint"].dump();
      return;
    }
    if (!request.contains("image")) {
      for (const std::string& id : prune_dangling_images(*endpoint)) pruned.push_back(id);
      return;
    }
    const std::optional<LocalImage> image = find_image(*endpoint, request["image"]);
    if (image && prune_image(*endpoint, image->id, error)) pruned.push_back(image->id);
    if (!image) error = "No such image: " + request["image"].get<std::string>();
  });
  if (!error.empty()) {
    reply_control_error(call.res, error);
    return;
  }
  reply_json(call.res, 200, {{"pruned", pruned}}, false);
}

/// The Gotify messages received, one line each, for people (the demo prints it at its end).
void gotify_listing(Call& call, Simulator& simulator) {
  std::string text;
  const Json state = dump_state(simulator.state());
  for (const Json& message : state["gotify_messages"]) {
    text.append("#").append(message.value("id", Json(0)).dump()).append(" ");
    text.append(message.value("title", "")).append(": ").append(message.value("message", ""));
    text.append(" (priority ").append(message.value("priority", Json(0)).dump()).append(")\n");
  }
  call.res.status = 200;
  call.res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

void add_control_routes(Router& router, Simulator& simulator) {
  Simulator* sim = &simulator;
  router.add_internal("GET", "/_sim/journal", [sim](Call& call) { get_journal(call, *sim); });
  router.add_internal("DELETE", "/_sim/journal", [sim](Call& call) {
    sim->journal().clear();
    reply_empty(call.res, 204);
  });
  router.add_internal("GET", "/_sim/faults", [sim](Call& call) {
    reply_json(call.res, 200, sim->faults().to_json(), false);
  });
  router.add_internal("POST", "/_sim/faults", [sim](Call& call) { add_faults(call, *sim); });
  router.add_internal("DELETE", "/_sim/faults", [sim](Call& call) {
    sim->faults().clear();
    reply_empty(call.res, 204);
  });
  router.add_internal("POST", "/_sim/reset", [sim](Call& call) { reset(call, *sim); });
  router.add_internal("PUT", "/_sim/deploy", [sim](Call& call) { set_deploy_mode(call, *sim); });
  router.add_internal("POST", "/_sim/images/prune",
                      [sim](Call& call) { prune_images(call, *sim); });
  router.add_internal("GET", "/_sim/stats",
                      [sim](Call& call) { reply_json(call.res, 200, sim->stats(), false); });
  router.add_internal("DELETE", "/_sim/stats", [sim](Call& call) {
    sim->clear_stats();
    reply_empty(call.res, 204);
  });
  router.add_internal("GET", "/_sim/state", [sim](Call& call) {
    reply_json(call.res, 200, dump_state(sim->state()), false);
  });
  router.add_internal("GET", "/_sim/gotify/messages.txt",
                      [sim](Call& call) { gotify_listing(call, *sim); });
  router.add_internal("GET", "/_sim/addresses", [sim](Call& call) {
    reply_json(call.res, 200,
               {{"portainer", sim->portainer_url()},
                {"vault", sim->vault_url()},
                {"gotify", sim->gotify_url()},
                {"control", sim->control_url()}},
               false);
  });
}

}  // namespace pctl::sim
