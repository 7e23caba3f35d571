// The control API for tests, on the Portainer listener under /_sim (never journalled, never
// faulted).
#include "control_routes.h"
#include "fixture/node.h"
#include "fixture/sections.h"
#include "server/reply.h"
#include "shapes/state_dump.h"
#include "simulator.h"
#include "world/git_commits.h"
#include "world/images.h"
#include "world/stack_deployment.h"

namespace pctl::sim {
namespace {

// Every control refusal is a 400 with a single "error" string.
void reply_control_error(httplib::Response& res, const std::string& message) {
  reply_json(res, 400, {{"error", message}}, false);
}

void get_journal(Call& call, Simulator& simulator) {
  std::optional<ListenerKind> listener;
  // Without the query, listener stays empty and is passed to to_json that way, as after stays 0
  // without its own query.
  if (call.query.has("listener")) {
    listener = parse_listener(call.query.value("listener"));
    if (!listener) {
      reply_control_error(call.res, "listener must be portainer, vault or gotify");
      return;
    }
  }
  std::uint64_t after = 0;
  if (call.query.has("after")) {
    // stoull throws both invalid_argument and out_of_range, and both are caught, so "abc" or a
    // value beyond 64 bits gets the 400; text after leading digits, as in "12x", is read as 12.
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
    // Unlike git_commit, an empty body does not default here; it fails to parse and gets the 400.
    definition = Json::parse(call.body.raw);
  } catch (const Json::parse_error& e) {
    reply_control_error(call.res, std::string("the body is not JSON: ") + e.what());
    return;
  }
  std::vector<Fault> faults;
  // Every fault is parsed before any is added, so one bad item in an array leaves the fault list
  // as it was.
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
  // The ids come back in the order the faults were given.
  for (Fault& fault : faults) ids.push_back(simulator.faults().add(std::move(fault)));
  reply_json(call.res, 200, {{"ids", ids}}, false);
}

void reset(Call& call, Simulator& simulator) {
  // The state is reset first; when the fixture cannot be loaded, the 500 returns before faults,
  // journal and stats are cleared, so those keep their contents.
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

/// POST /_sim/git/commit: a new commit on a modelled repository branch, named by a stack
/// ({"stack": "web"}, or {"stack_id": 1}) or by the repository ({"repository": URL, "reference":
/// REF}, the reference "" by default); {"commit": "<40 hex>"} makes that the new head instead of
/// a derived one. Answers 200 {"repository", "reference", "commit"}.
void git_commit(Call& call, Simulator& simulator) {
  Json request;
  try {
    // An empty body becomes {}, which then fails on the "name a stack" check.
    request = call.body.raw.empty() ? Json::object() : Json::parse(call.body.raw);
  } catch (const Json::parse_error& e) {
    reply_control_error(call.res, std::string("the body is not JSON: ") + e.what());
    return;
  }
  if (!request.is_object()) {
    reply_control_error(call.res, "the body is a JSON object");
    return;
  }
  const std::string commit = request.value("commit", "");
  if (request.contains("commit") && !is_commit_id(commit)) {
    reply_control_error(call.res, "commit must be 40 lowercase hex digits");
    return;
  }
  simulator.state().with([&](Model& model) {
    std::string url = request.value("repository", "");
    std::string reference = request.value("reference", "");
    // When both keys are present, stack_id wins; the match compares JSON values, so {"stack_id":
    // 1} finds stack 1 but {"stack_id": "1"} does not.
    if (request.contains("stack") || request.contains("stack_id")) {
      const Stack* stack = nullptr;
      for (const Stack& s : model.stacks) {
        if (request.contains("stack_id") ? Json(s.id) == request["stack_id"]
                                         : Json(s.name) == request["stack"]) {
          stack = &s;
          break;
        }
      }
      // Replies are written inside the state lambda, and return only leaves the lambda, which ends
      // the handler.
      if (stack == nullptr || !stack->git_config.is_object()) {
        reply_control_error(call.res,
                            stack == nullptr ? "no such stack" : "the stack is not git-based");
        return;
      }
      url = stack->git_config.value("URL", "");
      reference = stack->git_config.value("ReferenceName", "");
    } else if (url.empty()) {
      reply_control_error(call.res, "name a stack (stack, stack_id) or a repository");
      return;
    }
    // Without "commit" the branch head advances through advance_repository_head; with it, the
    // given id overwrites the head directly.
    const std::string branch = repository_branch(url, reference);
    std::string head = commit;
    if (head.empty()) {
      head = advance_repository_head(model, branch);
    } else {
      model.repository_heads[branch] = head;
    }
    reply_json(call.res, 200, {{"repository", url}, {"reference", reference}, {"commit", head}},
               false);
  });
}

/// PUT /_sim/deploy: the fixture's "deploy" section, in place of the current one.
void set_deploy_mode(Call& call, Simulator& simulator) {
  Json definition;
  try {
    definition = Json::parse(call.body.raw);
    FixtureNode node(definition, "");
    simulator.state().with([&](Model& model) {
      // read_deploy fills a throwaway Model, so its FixtureError is raised before the live model's
      // deploy settings are replaced.
      Model scratch;
      read_deploy(node, scratch);
      model.deploy = std::move(scratch.deploy);
      // Turning background mode on starts tracking deployments; turning it off clears every
      // stack's deployment status.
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
  // "endpoint" must be an integer id, and "image", when present, must be a string.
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
    // Without "image", the reply lists the dangling images that were pruned, possibly none.
    if (!request.contains("image")) {
      for (const std::string& id : prune_dangling_images(*endpoint)) pruned.push_back(id);
      return;
    }
    const std::optional<LocalImage> image = find_image(*endpoint, request["image"]);
    // When the image is found but prune_image refuses, error holds its text and the request
    // answers 400 with it.
    if (image && prune_image(*endpoint, image->id, error)) pruned.push_back(image->id);
    if (!image) error = "No such image: " + request["image"].get<std::string>();
  });
  // error is checked after the state lambda has returned, so the reply is written outside it.
  if (!error.empty()) {
    reply_control_error(call.res, error);
    return;
  }
  reply_json(call.res, 200, {{"pruned", pruned}}, false);
}

/// The Gotify messages received, one line each, for people (the demo prints it at its end).
void gotify_listing(Call& call, Simulator& simulator) {
  std::string text;
  // Each message becomes one line such as "#3 Backup: done (priority 5)", with 0 or "" for a
  // missing field.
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
  // Every handler captures this pointer, so the simulator must outlive the router's handlers.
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
  router.add_internal("GET", "/_sim/stats",
                      [sim](Call& call) { reply_json(call.res, 200, sim->stats(), false); });
  // Clears only the counters that reset also clears, without touching state, faults or journal.
  router.add_internal("DELETE", "/_sim/stats", [sim](Call& call) {
    sim->clear_stats();
    reply_empty(call.res, 204);
  });
  router.add_internal("GET", "/_sim/state", [sim](Call& call) {
    reply_json(call.res, 200, dump_state(sim->state()), false);
  });
  router.add_internal("POST", "/_sim/git/commit", [sim](Call& call) { git_commit(call, *sim); });
  router.add_internal("PUT", "/_sim/deploy", [sim](Call& call) { set_deploy_mode(call, *sim); });
  router.add_internal("POST", "/_sim/images/prune",
                      [sim](Call& call) { prune_images(call, *sim); });
  router.add_internal("GET", "/_sim/gotify/messages.txt",
                      [sim](Call& call) { gotify_listing(call, *sim); });
  // Answers with the base URL of each listener and of the control API.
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
