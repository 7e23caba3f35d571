// Stack update (PUT /api/stacks/{id}) and git redeploy (PUT /api/stacks/{id}/git/redeploy):
// answered after the deploy, or, on a server that deploys in the background, at once with the
// stack at Status 3.
#include "go/json.h"
#include "portainer_api/routes.h"
#include "portainer_api/stack_target.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"
#include "world/compose_file.h"
#include "world/deploy.h"
#include "world/health.h"
#include "world/stack_deployment.h"

namespace pctl::sim {
namespace {

constexpr const char* kPullRefused = "unauthorized: authentication required";

/// What an update changes before its deploy.
struct StackChange {
  std::vector<StackService> services;  // empty: the stack's own
  std::optional<Json> env;
  bool pull = false;
};

/// The deploy an update runs: the images pulled (with PullImage), the workload brought up
/// again with the new file, and each new container or task behaving as after an update.
std::string redeploy_changed(Model& model, Endpoint& endpoint, Stack& stack,
                             const StackChange& change) {
  std::vector<StackService> services = change.services.empty() ? stack.services : change.services;
  for (StackService& def : services) {
    ImageStatus status = ImageStatus::kUpdated;
    if (!change.pull) continue;
    if (!pull_image(model, endpoint, def.image, status)) {
      return "failed to deploy a stack: Error response from daemon: pull access denied for " +
             def.image + ": " + kPullRefused;
    }
    def.image_status = status;
  }
  stack.services = std::move(services);
  if (change.env) stack.env = *change.env;
  if (stack.status == 2) return "";  // an inactive stack only keeps the new file
  redeploy_stack(model, endpoint, stack, unix_now());
  for (Container& c : endpoint.containers) {
    if (c.stack_id == stack.id && c.task_slot == 0 && c.after_update) {
      start_behaviour(model, endpoint.id, c, *c.after_update);
    }
  }
  for (Service& s : endpoint.services) {
    // The orchestrator starts the new tasks after the answer, with the service's behaviour.
    if (s.stack_id == stack.id) s.behaviour = s.after_update.value_or(Behaviour{});
  }
  return "";
}

/// Runs the update's deploy now, or in the background on a server that does so; false after
/// answering 500 for a deploy that failed at once.
bool deploy_change(Call& call, Model& model, Endpoint& endpoint, Stack& stack, StackChange change) {
  if (deploys_in_background(model)) {
    begin_background_deploy(
        model, stack, [change = std::move(change)](Model& later, Endpoint& host, Stack& target) {
          return redeploy_changed(later, host, target, change);
        });
    return true;
  }
  const std::string error = redeploy_changed(model, endpoint, stack, change);
  if (error.empty()) return true;
  reply_portainer_error(call.res, 500, error, error);
  return false;
}

/// The checks both routes share once the stack is found; false after answering.
bool may_redeploy(Call& call, const StackTarget& target, EngineStacks& engine_stacks) {
  if (refuse_while_deploying(call, *target.stack)) return false;
  if (target.endpoint->status != 1) {
    const std::string error = unreachable_error(*target.endpoint);
    reply_portainer_error(call.res, 500, "Failed to deploy a stack", error);
    return false;
  }
  if (engine_stacks.engine_of(*target.endpoint) != nullptr) {
    reply_portainer_error(call.res, 501, "portainer-sim: stack updates are modelled only",
                          "not carried out on an --engine endpoint");
    return false;
  }
  return true;
}

/// The members both updates take (Env, Prune, PullImage) into |change|; false after the 400 for
/// a payload that does not decode.
bool read_shared_members(Call& call, const GoDecoded& decoded, GoStruct& payload,
                         StackChange& change) {
  if (payload.find("Env") != nullptr) change.env = payload.pairs("Env");
  payload.boolean("Prune");
  change.pull = payload.boolean("PullImage");
  const std::string error = decoded.ok() ? payload.error() : decoded.error;
  if (error.empty()) return true;
  reply_portainer_error(call.res, 400, "Invalid request payload", error);
  return false;
}

/// Deploys |change| to the stack of |target|, records who changed it and when, and answers the
/// stack's record.
void finish_change(Call& call, Model& model, const ApiKey& key, StackTarget& target,
                   StackChange change) {
  Stack& stack = *target.stack;
  if (!deploy_change(call, model, *target.endpoint, stack, std::move(change))) return;
  stack.update_date = unix_now();
  stack.updated_by = key.user;
  reply_portainer_json(call.res, 200, stack_json(stack, model.edition));
}

void update_stack(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks) {
  StackTarget target = stack_target(call, model, key, kUnknownEnvironment);
  if (target.stack == nullptr || !may_redeploy(call, target, engine_stacks)) return;
  Stack& stack = *target.stack;
  GoDecoded decoded = go_decode(call.body.raw);
  GoStruct payload(decoded.value, stack.type == StackType::kSwarm
                                      ? "stacks.updateSwarmStackPayload"
                                      : "stacks.updateComposeStackPayload");
  const std::string content = payload.string("StackFileContent");
  StackChange change;
  if (!read_shared_members(call, decoded, payload, change)) return;
  if (content.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", "Invalid stack file content");
    return;
  }
  change.services = services_from_compose(content, stack.name);
  finish_change(call, model, key, target, std::move(change));
}

void redeploy_from_git(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks) {
  StackTarget target = stack_target(call, model, key, kUnknownEnvironment);
  if (target.stack == nullptr) return;
  Stack& stack = *target.stack;
  if (stack.git_config.is_null()) {
    constexpr const char* kNoGit = "No Git config in the found stack";
    reply_portainer_error(call.res, 500, kNoGit, kNoGit);
    return;
  }
  if (!may_redeploy(call, target, engine_stacks)) return;
  GoDecoded decoded = go_decode(call.body.raw.empty() ? "{}" : call.body.raw);
  GoStruct payload(decoded.value, "stacks.stackGitRedployPayload");
  payload.string("RepositoryReferenceName");
  payload.boolean("RepositoryAuthentication");
  payload.string("RepositoryUsername");
  payload.string("RepositoryPassword");
  StackChange change;
  if (!read_shared_members(call, decoded, payload, change)) return;
  finish_change(call, model, key, target, std::move(change));
}

}  // namespace

void add_stack_update_routes(Router& router, SimState& state, EngineStacks& engine_stacks) {
  router.add("PUT", "/api/stacks/([^/]+)",
             authed(state, [&engine_stacks](Call& call, Model& model, const ApiKey& key) {
               update_stack(call, model, key, engine_stacks);
             }));
  router.add("PUT", "/api/stacks/([^/]+)/git/redeploy",
             authed(state, [&engine_stacks](Call& call, Model& model, const ApiKey& key) {
               redeploy_from_git(call, model, key, engine_stacks);
             }));
}

}  // namespace pctl::sim
