// Stack creation: POST /api/stacks/create/{swarm|standalone}/{repository|string|file}.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "bridge/engine_stacks.h"
#include "portainer_api/routes.h"
#include "portainer_api/stack_create_request.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"
#include "util/text.h"
#include "world/compose_file.h"
#include "world/deploy.h"
#include "world/git_commits.h"
#include "world/stack_deployment.h"

namespace pctl::sim {
namespace {

bool webhook_in_use(const Model& model, const std::string& webhook) {
  return std::any_of(model.stacks.begin(), model.stacks.end(), [&](const Stack& s) {
    return equal_ignoring_case(s.webhook, webhook) ||
           (s.auto_update.is_object() &&
            equal_ignoring_case(s.auto_update.value("Webhook", ""), webhook));
  });
}

/// Portainer's look at Docker for the name: the engine's labels for an engine-backed endpoint
/// (one that cannot be asked knows nothing), else the model's.
bool known_to_docker(const EngineStacks& engine_stacks, const Endpoint& endpoint,
                     const std::string& name, bool swarm) {
  const EngineClient* engine = engine_stacks.engine_of(endpoint);
  if (engine == nullptr) return docker_knows_stack(endpoint, name, swarm);
  std::string error;
  return engine_stacks.knows(*engine, name, swarm, error);
}

/// The deploy on the engine of an engine-backed endpoint; false after answering 500 with the
/// clone's or the deploy's error, as Portainer does (the stack is then not recorded).
bool deploy_on_engine(Call& call, EngineStacks& engine_stacks, const EngineClient& engine,
                      Stack& stack, const CreateRequest& request) {
  const EngineOutcome outcome = engine_stacks.create(engine, stack, request.file_content);
  if (outcome.ok()) {
    if (!outcome.commit.empty()) stack.git_config["ConfigHash"] = outcome.commit;
    return true;
  }
  std::string details = outcome.error;
  // Portainer writes a clone failure's details with a capital first letter.
  if (outcome.clone_failed) details[0] = static_cast<char>(std::toupper(details[0]));
  reply_portainer_error(call.res, 500, outcome.error, details);
  return false;
}

/// Portainer's checks between the payload and the deploy; false after answering.
bool may_create(Call& call, Model& model, Endpoint& endpoint, const CreateRequest& request,
                EngineStacks& engine_stacks) {
  if (endpoint.status != 1) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision",
                          unreachable_error(endpoint));
    return false;
  }
  if (request.swarm && !endpoint.swarm_manager()) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision",
                          std::string("Error response from daemon: ") + swarm_refusal(endpoint));
    return false;
  }
  // A compose stack may take over the name of a Swarm stack record on the same endpoint (the
  // record goes once the creation is sure to happen).
  const bool name_taken =
      known_to_docker(engine_stacks, endpoint, request.name, request.swarm) ||
      std::any_of(model.stacks.begin(), model.stacks.end(), [&](const Stack& s) {
        return s.endpoint_id == endpoint.id && equal_ignoring_case(s.name, request.name) &&
               (request.swarm || s.type != StackType::kSwarm);
      });
  if (name_taken) {
    const std::string message =
        "A stack with the normalized name '" + request.name + "' already exists";
    reply_portainer_error(call.res, 409, message, message);
    return false;
  }
  const std::string webhook = request.auto_update.is_object()
                                  ? request.auto_update["Webhook"].get<std::string>()
                                  : request.webhook;
  if (!webhook.empty() && webhook_in_use(model, webhook)) {
    reply_portainer_error(call.res, 409, "Webhook ID: " + webhook + " already exists",
                          "A webhook ID already exists");
    return false;
  }
  return true;
}

/// A clone that failed before the answer: a server that deploys in the background (2.41 and
/// later) still clones first, and names the step that failed as its message.
void reply_clone_failure(Call& call, const Model& model, const std::string& message,
                         const std::string& details) {
  if (deploys_in_background(model)) {
    reply_portainer_error(call.res, 500, "Failed to prepare stack", details);
  } else {
    reply_portainer_error(call.res, 500, message, details);
  }
}

/// The clone Portainer makes; only checked when the fixture lists the repositories.
bool clone_succeeds(Call& call, const Model& model, const CreateRequest& request) {
  if (!model.git_repositories || request.git_config.is_null()) return true;
  auto trim = [](std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  };
  for (const GitRepository& repository : *model.git_repositories) {
    if (trim(repository.url) != trim(request.repository_url)) continue;
    const bool open = repository.username.empty() && repository.password.empty();
    if (open ||
        (request.repository_authentication && request.repository_username == repository.username &&
         request.repository_password == repository.password)) {
      return true;
    }
    // git.ErrInvalidGitCredential is both the message and the error.
    reply_clone_failure(call, model, "Invalid git credential", "Invalid git credential");
    return false;
  }
  // The clone's error wraps go-git's; Portainer capitalises the details.
  reply_clone_failure(
      call, model,
      "unable to clone git repository: failed to clone git repository: repository not found",
      "Unable to clone git repository: failed to clone git repository: repository not found");
  return false;
}

std::vector<StackService> services_for(const Model& model, const CreateRequest& request) {
  std::vector<StackService> services = services_from_compose(request.file_content, request.name);
  if (!services.empty()) return services;
  auto known = model.catalogue.find(request.name);
  if (known != model.catalogue.end()) return known->second;
  StackService service;
  service.name = request.name;
  service.image = request.name + ":latest";
  return {service};
}

/// A server that deploys in the background answers before the deploy on the engine: the
/// record is kept at Status 3 and the deploy's outcome set on it afterwards.
void deploy_on_engine_later(SimState& state, EngineStacks& engine_stacks,
                            const EngineClient& engine, Model& model, Stack& recorded,
                            std::string file_content) {
  const DeployOutcome outcome = model.deploy.outcome_for(recorded.name);
  mark_deploying(recorded);
  if (outcome.stays_deploying) return;
  const std::chrono::milliseconds delay = outcome.delay.value_or(model.deploy.delay);
  engine_stacks.in_background([&state, &engine_stacks, &engine, stack = recorded, delay,
                               forced_error = outcome.error, file = std::move(file_content)] {
    std::this_thread::sleep_for(delay);
    const EngineOutcome result =
        forced_error.empty() ? engine_stacks.create(engine, stack, file) : EngineOutcome{};
    const std::string error = forced_error.empty() ? result.error : forced_error;
    state.with([&](Model& later) {
      Stack* s = later.stack(stack.id);
      if (s == nullptr || s->status != 3) return;
      s->status = error.empty() ? 1 : 4;
      s->deployment_status->push_back({s->status, unix_now(), error});
    });
  });
}

void create_stack(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks,
                  SimState& state) {
  const std::string& type = call.params[0];
  const std::string& method = call.params[1];
  std::optional<int> endpoint_id = endpoint_id_query(call);
  if (!endpoint_id) return;
  Endpoint* endpoint = endpoint_from_route(call, model, key, std::to_string(*endpoint_id));
  if (endpoint == nullptr) return;
  if (type == "kubernetes") {
    reply_portainer_error(call.res, 400, "Environment type does not match",
                          "Environment type does not match");
    return;
  }
  if (type != "swarm" && type != "standalone") {
    reply_portainer_error(call.res, 400,
                          "Invalid value for query parameter: type. Value must be one of: "
                          "compose, swarm or kubernetes",
                          "Invalid query parameter");
    return;
  }
  if (method != "string" && method != "repository" && method != "file") {
    reply_portainer_error(call.res, 400,
                          "Invalid value for query parameter: method. Value must be one of: "
                          "string, repository or file",
                          "Invalid query parameter");
    return;
  }
  CreateRequest request;
  request.swarm = type == "swarm";
  if (!read_create_request(call, method, model.edition, request)) return;
  request.name = normalize_stack_name(request.name);
  if (request.name.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", "Invalid stack name");
    return;
  }
  if (!may_create(call, model, *endpoint, request, engine_stacks) ||
      !clone_succeeds(call, model, request)) {
    return;
  }
  if (!request.swarm) {
    std::erase_if(model.stacks, [&](const Stack& s) {
      return s.endpoint_id == endpoint->id && s.type == StackType::kSwarm &&
             equal_ignoring_case(s.name, request.name);
    });
  }
  Stack stack;
  stack.id = model.next_stack_id++;
  stack.name = request.name;
  stack.type = request.swarm ? StackType::kSwarm : StackType::kCompose;
  stack.endpoint_id = endpoint->id;
  stack.swarm_id = request.swarm ? request.swarm_id : "";
  stack.entry_point = request.entry_point;
  stack.env = request.env;
  stack.creation_date = unix_now();
  stack.created_by = key.user;
  stack.additional_files = request.additional_files;
  stack.auto_update = request.auto_update;
  stack.git_config = request.git_config;
  // Cloned at the branch's head (on an engine: the mirror's commit, set by the deploy).
  if (stack.git_config.is_object()) {
    stack.git_config["ConfigHash"] = branch_head(model, repository_branch_of(stack.git_config));
  }
  stack.from_app_template = request.from_app_template;
  stack.webhook = request.webhook;  // empty on Community, which reads no such member
  stack.resource_control_id = model.next_resource_control_id++;
  stack.registries = request.registries;
  stack.filesystem_path = request.filesystem_path;
  stack.support_relative_path = request.support_relative_path;
  stack.services = services_for(model, request);
  if (const EngineClient* engine = engine_stacks.engine_of(*endpoint)) {
    if (deploys_in_background(model)) {
      model.stacks.push_back(std::move(stack));
      deploy_on_engine_later(state, engine_stacks, *engine, model, model.stacks.back(),
                             request.file_content);
      reply_portainer_json(call.res, 200, stack_json(model.stacks.back(), model.edition));
      return;
    }
    if (!deploy_on_engine(call, engine_stacks, *engine, stack, request)) return;
    model.stacks.push_back(std::move(stack));
    reply_portainer_json(call.res, 200, stack_json(model.stacks.back(), model.edition));
    return;
  }
  model.stacks.push_back(std::move(stack));
  Stack& created = model.stacks.back();
  if (deploys_in_background(model)) {
    begin_background_deploy(model, created, [](Model& later, Endpoint& host, Stack& deployed) {
      deploy_stack(later, host, deployed, unix_now());
      return std::string();
    });
  } else {
    deploy_stack(model, *endpoint, created, created.creation_date);
  }
  reply_portainer_json(call.res, 200, stack_json(created, model.edition));
}

}  // namespace

void add_stack_create_routes(Router& router, SimState& state, EngineStacks& engine_stacks) {
  router.add("POST", "/api/stacks/create/([^/]+)/([^/]+)",
             authed(state, [&engine_stacks, &state](Call& call, Model& model, const ApiKey& key) {
               create_stack(call, model, key, engine_stacks, state);
             }));
}

}  // namespace pctl::sim
