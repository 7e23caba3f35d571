// Portainer's stack records and their lifecycle: list, read, start, stop, delete.
#include <chrono>
#include <iostream>
#include <optional>

#include "bridge/engine_stacks.h"
#include "go/json.h"
#include "portainer_api/routes.h"
#include "portainer_api/stack_target.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"
#include "util/text.h"
#include "world/deploy.h"
#include "world/stack_deployment.h"

namespace pctl::sim {
namespace {

// Answers GET /api/stacks with each stack record the key may see, narrowed by an optional filters
// query holding a JSON object; an EndpointID of 0 or an empty SwarmID means no narrowing on that
// member.
void list_stacks(Call& call, Model& model, const ApiKey& key) {
  int endpoint_filter = 0;
  std::string swarm_filter;
  if (call.query.has("filters")) {
    // The filters value is decoded like a Go JSON body into stackListOperationFilters, so a
    // malformed value or a member of the wrong type ends in the 400 below.
    GoDecoded decoded = go_decode(call.query.value("filters"));
    GoStruct filters(decoded.value, "stacks.stackListOperationFilters");
    endpoint_filter = static_cast<int>(filters.integer("EndpointID"));
    swarm_filter = filters.string("SwarmID");
    // IncludeOrphanedStacks is read only so that a value of the wrong type is reported; it does
    // not change the list.
    filters.boolean("IncludeOrphanedStacks");
    // A decode error takes precedence over the struct's own error, since after a failed decode the
    // member errors say nothing useful.
    const std::string error = decoded.ok() ? filters.error() : decoded.error;
    if (!error.empty()) {
      reply_portainer_error(call.res, 400, "Invalid query parameter: filters", error);
      return;
    }
  }
  // Starting from an empty array means a server with no matching stacks answers [] rather than
  // null.
  Json list = Json::array();
  for (const Stack& stack : model.stacks) {
    if (endpoint_filter != 0 && stack.endpoint_id != endpoint_filter) continue;
    if (!swarm_filter.empty() && stack.swarm_id != swarm_filter) continue;
    // Stacks on endpoints the key may not use are left out rather than refused, so the list
    // shrinks instead of answering 403.
    if (!may_use_endpoint(key, stack.endpoint_id)) continue;
    list.push_back(stack_json(stack, model.edition));
  }
  reply_portainer_json(call.res, 200, list);
}

}  // namespace

// The checks run in a fixed order and the first failure answers: the stack id (stack_from_route
// answers itself), the endpointId query (endpoint_id_query answers itself), the queried
// environment's existence (404 with the caller's message), the key's rights on both the queried
// and the stack's own endpoint (403), then the stack's own endpoint. An empty StackTarget means
// the answer is already written.
StackTarget stack_target(Call& call, Model& model, const ApiKey& key,
                         const char* missing_endpoint_message) {
  Stack* stack = stack_from_route(call, model, call.params[0]);
  if (stack == nullptr) return {};
  std::optional<int> endpoint_id = endpoint_id_query(call);
  if (!endpoint_id) return {};
  if (model.endpoint(*endpoint_id) == nullptr) {
    reply_portainer_error(call.res, 404, missing_endpoint_message,
                          "Object not found inside the database");
    return {};
  }
  // Both endpoints must be allowed: an endpointId the key may use does not open a stack that lives
  // on another endpoint.
  if (!may_use_endpoint(key, *endpoint_id) || !may_use_endpoint(key, stack->endpoint_id)) {
    reply_portainer_error(call.res, 403, "Permission denied to access environment",
                          "Access denied to resource");
    return {};
  }
  // The returned endpoint is the stack's own, looked up apart from the endpointId query, which is
  // only checked for existence and rights.
  Endpoint* endpoint = model.endpoint_of(*stack);
  if (endpoint == nullptr) {
    reply_portainer_error(call.res, 404, missing_endpoint_message,
                          "Object not found inside the database");
    return {};
  }
  return {stack, endpoint};
}

// Status 3 is the only state refused here; callers stop before touching the stack's workload.
bool refuse_while_deploying(Call& call, const Stack& stack) {
  if (stack.status != 3) return false;
  constexpr const char* kInProgress = "Stack deployment is already in progress";
  reply_portainer_error(call.res, 409, kInProgress, kInProgress);
  return true;
}

namespace {

// Refusals come in this order: deploy running, failed stack (status 4), unreachable endpoint, name
// already running on the Docker side, record already active, and a Swarm stack on a non-manager.
// Only then is the workload brought up, on the engine or in the model.
void start_stack(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks) {
  StackTarget target = stack_target(call, model, key, kUnknownEnvironment);
  if (target.stack == nullptr || refuse_while_deploying(call, *target.stack)) return;
  Stack& stack = *target.stack;
  Endpoint& endpoint = *target.endpoint;
  // A failed stack answers 409 with the text of its last failed deployment as both message and
  // details.
  if (stack.status == 4) {
    const std::string error = last_deployment_error(stack);
    reply_portainer_error(call.res, 409, error, error);
    return;
  }
  if (endpoint.status != 1) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision",
                          unreachable_error(endpoint));
    return;
  }
  const EngineClient* engine = engine_stacks.engine_of(endpoint);
  std::string engine_error;
  // The name check asks the real engine for an engine-backed endpoint and the modelled Docker
  // state otherwise; only the engine path can fill engine_error.
  const bool running =
      engine != nullptr
          ? engine_stacks.knows(*engine, stack.name, stack.type == StackType::kSwarm, engine_error)
          : docker_knows_stack(endpoint, stack.name, stack.type == StackType::kSwarm);
  if (!engine_error.empty()) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision", engine_error);
    return;
  }
  // This comes before the status check, so an active stack whose workload is present answers 409
  // "already running", not 400 "already active".
  if (running) {
    const std::string message = "A stack with the name '" + stack.name + "' is already running";
    reply_portainer_error(call.res, 409, message, message);
    return;
  }
  // Reached by a status-1 stack whose workload is no longer known to Docker.
  if (stack.status == 1) {
    reply_portainer_error(call.res, 400, "Stack is already active", "Stack is already active");
    return;
  }
  if (stack.type == StackType::kSwarm && !endpoint.swarm_manager()) {
    reply_portainer_error(call.res, 500, "Unable to start stack", swarm_refusal(endpoint));
    return;
  }
  if (engine != nullptr) {
    const EngineOutcome outcome = engine_stacks.start(*engine, stack);
    if (!outcome.ok()) {
      reply_portainer_error(call.res, 500, "Unable to start stack", outcome.error);
      return;
    }
  } else {
    deploy_stack(model, endpoint, stack, unix_now());
  }
  // The record turns active only after the workload start succeeded; an engine failure above
  // leaves the status unchanged.
  stack.status = 1;
  stack.update_date = unix_now();
  stack.updated_by = key.user;
  reply_portainer_json(call.res, 200, stack_json(stack, model.edition));
}

// Stopping takes the workload down but keeps the record at status 2, so a later start can bring it
// back.
void stop_stack(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks) {
  StackTarget target = stack_target(call, model, key, kUnknownEnvironment);
  if (target.stack == nullptr || refuse_while_deploying(call, *target.stack)) return;
  Stack& stack = *target.stack;
  // Unlike start, the already-inactive check precedes the endpoint check, so an inactive stack on
  // an unreachable endpoint answers 400.
  if (stack.status == 2) {
    reply_portainer_error(call.res, 400, "Stack is already inactive", "Stack is already inactive");
    return;
  }
  if (target.endpoint->status != 1) {
    reply_portainer_error(call.res, 500, "Unable to stop stack",
                          unreachable_error(*target.endpoint));
    return;
  }
  // compose down removes the containers; docker stack rm removes the services and their tasks.
  if (const EngineClient* engine = engine_stacks.engine_of(*target.endpoint)) {
    // The false third argument separates stop from delete, which passes true.
    const EngineOutcome outcome = engine_stacks.remove(*engine, stack, false);
    if (!outcome.ok()) {
      reply_portainer_error(call.res, 500, "Unable to stop stack", outcome.error);
      return;
    }
  } else {
    remove_stack_workload(*target.endpoint, stack);
  }
  stack.status = 2;
  stack.update_date = unix_now();
  stack.updated_by = key.user;
  reply_portainer_json(call.res, 200, stack_json(stack, model.edition));
}

// Delete has its own 404 text for a missing endpoint and, unlike start and stop, does not refuse a
// stack whose deploy is running.
void delete_stack(Call& call, Model& model, const ApiKey& key, EngineStacks& engine_stacks) {
  StackTarget target = stack_target(
      call, model, key, "Unable to find the endpoint associated to the stack inside the database");
  if (target.stack == nullptr) return;
  // An unreachable endpoint answers 500 with the unreachable error as message and details, and the
  // record is kept.
  if (target.endpoint->status != 1) {
    const std::string error = unreachable_error(*target.endpoint);
    reply_portainer_error(call.res, 500, error, error);
    return;
  }
  // On an engine an active stack is taken down; an inactive one has nothing running, so only
  // forget is called for it.
  if (const EngineClient* engine = engine_stacks.engine_of(*target.endpoint)) {
    // An inactive stack has nothing on the engine to take down.
    const EngineOutcome outcome = target.stack->status == 1
                                      ? engine_stacks.remove(*engine, *target.stack, true)
                                      : engine_stacks.forget(*target.stack);
    // An engine failure answers 500 and keeps the record, so the delete can be retried.
    if (!outcome.ok()) {
      reply_portainer_error(call.res, 500, outcome.error, outcome.error);
      return;
    }
  } else {
    remove_stack_workload(*target.endpoint, *target.stack);
  }
  // target.stack points into model.stacks, so its id is copied before erase_if moves elements
  // around.
  const int id = target.stack->id;
  std::erase_if(model.stacks, [id](const Stack& s) { return s.id == id; });
  reply_empty(call.res, 204);
}

}  // namespace

// with_engines turns each handler that needs EngineStacks into the three-argument form authed
// takes, capturing engine_stacks by reference.
void add_stack_routes(Router& router, SimState& state, EngineStacks& engine_stacks) {
  auto with_engines =
      [&engine_stacks](void (*handler)(Call&, Model&, const ApiKey&, EngineStacks&)) {
        return [&engine_stacks, handler](Call& call, Model& model, const ApiKey& key) {
          handler(call, model, key, engine_stacks);
        };
      };
  router.add("GET", "/api/stacks", authed(state, list_stacks));
  // Reading one stack needs no endpointId query and checks only the stack's own endpoint,
  // answering 403 with "Access denied to resource" as message and details.
  router.add("GET", "/api/stacks/([^/]+)",
             authed(state, [](Call& call, Model& model, const ApiKey& key) {
               Stack* stack = stack_from_route(call, model, call.params[0]);
               if (stack == nullptr) return;
               if (!may_use_endpoint(key, stack->endpoint_id)) {
                 reply_portainer_error(call.res, 403, "Access denied to resource",
                                       "Access denied to resource");
                 return;
               }
               reply_portainer_json(call.res, 200, stack_json(*stack, model.edition));
             }));
  router.add("POST", "/api/stacks/([^/]+)/start", authed(state, with_engines(start_stack)));
  router.add("POST", "/api/stacks/([^/]+)/stop", authed(state, with_engines(stop_stack)));
  router.add("DELETE", "/api/stacks/([^/]+)", authed(state, with_engines(delete_stack)));
}

}  // namespace pctl::sim
