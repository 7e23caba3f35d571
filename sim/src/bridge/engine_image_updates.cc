/*
 * Lets the image-status, recreate and force-update routes act on a real Docker engine when one
 * stands behind the endpoint, and hands the call to the model's handler otherwise. engine_backed
 * wraps that handler: under the state's read lock it authenticates quietly and resolves the route
 * into an EngineTarget, copying only what later steps need, then dispatches by route once the lock
 * is released. Stack status folds the freshness of containers or service tasks found by label; the
 * other routes act on one workload and report the engine step that failed.
 */
#include "bridge/engine_image_updates.h"

#include <algorithm>

#include "engine/container_recreate.h"
#include "engine/docker_call.h"
#include "engine/image_freshness.h"
#include "engine/service_force_update.h"
#include "engine/workload_lists.h"
#include "go/json.h"
#include "server/reply.h"
#include "shapes/image_update_payloads.h"
#include "shapes/portainer_common.h"
#include "world/image_status.h"

namespace pctl::sim {
namespace {

constexpr const char* kEngineImageStatusFailure = "Unable to get the status of this image";

/// What a route needs from the model to act on an engine, copied under the state's lock.
struct EngineTarget {
  // Null means the model answers; engine_backed looks only at this field.
  const EngineClient* engine = nullptr;
  std::string stack_name;
  StackType stack_type = StackType::kCompose;
  bool stack_active = false;
  bool down_stack_status_is_error = false;
};

/// The engine behind the route's endpoint, or none when the model is to answer (a refused key,
/// a bad or unknown id, no rights, a down endpoint, or no engine behind it).
EngineTarget engine_behind_route(Call& call, Model& model, const EnginesByEndpoint& engines,
                                 ImageUpdateRoute route) {
  httplib::Response unused;
  // Authentication runs on a copy of the call that writes into a throwaway response, so a refused
  // key writes nothing to the real reply and the model handler produces the refusal itself.
  Call quiet{call.req, unused, call.body, call.params, call.query};
  std::optional<ApiKey> key = authenticate(quiet, model);
  int id = 0;
  std::string error;
  // A missing key or an id go_atoi cannot read gives the empty target, leaving the reply to the
  // model.
  if (!key || !go_atoi(call.params[0], id, error)) return {};
  EngineTarget target;
  const Endpoint* endpoint = nullptr;
  // For stack status the id names a stack and rights are checked on the stack's endpoint; every
  // other route takes the id as the endpoint.
  if (route == ImageUpdateRoute::kStackStatus) {
    const Stack* stack = model.stack(id);
    if (stack == nullptr || !may_use_endpoint(*key, stack->endpoint_id)) return {};
    endpoint = model.endpoint_of(*stack);
    target.stack_name = stack->name;
    target.stack_type = stack->type;
    // The stack's fields are copied now because the model is not read again once state.reading
    // returns.
    target.stack_active = stack->status == 1;
    target.down_stack_status_is_error = model.down_stack_status_is_error;
  } else if (may_use_endpoint(*key, id)) {
    endpoint = model.endpoint(id);
  }
  // Only an endpoint with status 1 is acted on; any other, like one whose name has no engine in
  // |engines|, goes to the model.
  if (endpoint == nullptr || endpoint->status != 1) return {};
  auto found = engines.find(endpoint->name);
  if (found == engines.end()) return {};
  target.engine = &found->second;
  return target;
}

void reply_engine_status(Call& call, ImageStatus status) {
  reply_portainer_json(call.res, 200, {{"Status", reported_status(status)}, {"Message", ""}});
}

ImageStatus freshness_status(const FreshnessCheck& check) {
  // A status text parse_image_status does not know counts as error.
  return parse_image_status(check.status).value_or(ImageStatus::kError);
}

/// A service's status from its task containers; failures are folded into "error".
ImageStatus tasks_status(const ServiceTasksCheck& check) {
  // An error outranks preparing, and preparing outranks the task statuses.
  if (!check.error.empty()) return ImageStatus::kError;
  if (check.preparing) return ImageStatus::kPreparing;
  std::vector<ImageStatus> statuses;
  for (const FreshnessCheck& task : check.tasks) statuses.push_back(freshness_status(task));
  return aggregate_image_status(statuses);
}

void engine_stack_status(Call& call, const EngineTarget& target) {
  const EngineClient& engine = *target.engine;
  // An inactive stack is answered with the aggregate of no statuses, without asking the engine.
  if (!target.stack_active) return reply_engine_status(call, aggregate_image_status({}));
  std::string error;
  std::vector<ImageStatus> statuses;
  if (target.stack_type == StackType::kSwarm) {
    auto services =
        services_labelled(engine, "com.docker.stack.namespace", target.stack_name, error);
    // An active Swarm stack without services aggregates an empty list to "updated".
    if (services && services->empty()) return reply_engine_status(call, ImageStatus::kUpdated);
    // When the lookup fails, value_or gives an empty list, so the loop is skipped and the error
    // check below answers.
    for (const std::string& id : services.value_or(std::vector<std::string>{})) {
      statuses.push_back(tasks_status(service_tasks_freshness(engine, id)));
    }
  } else {
    auto containers =
        containers_labelled(engine, "com.docker.compose.project", target.stack_name, error);
    if (containers) {
      // Nothing left running in an active compose stack: its containers are being prepared.
      const bool none_running = std::all_of(
          containers->begin(), containers->end(),
          [](const ContainerSummary& c) { return c.state == "exited" || c.state == "stopped"; });
      if (none_running) return reply_engine_status(call, ImageStatus::kPreparing);
      for (const ContainerSummary& container : *containers) {
        statuses.push_back(freshness_status(container_image_freshness(engine, container.id)));
      }
    }
  }
  // Only the label lookups write |error|; a single workload's failure is folded into its own
  // status instead.
  if (!error.empty()) {
    // With the model's down_stack_status_is_error set, a lookup failure answers 200 with status
    // error instead of 500.
    if (target.down_stack_status_is_error) return reply_engine_status(call, ImageStatus::kError);
    reply_portainer_error(call.res, 500, "Unable to get the status of this stack", error);
    return;
  }
  reply_engine_status(call, aggregate_image_status(statuses));
}

void engine_container_status(Call& call, const EngineTarget& target) {
  const FreshnessCheck check = container_image_freshness(*target.engine, call.params[1]);
  if (!check.error.empty()) {
    reply_portainer_error(call.res, 500, kEngineImageStatusFailure, check.error);
    return;
  }
  reply_engine_status(call, freshness_status(check));
}

void engine_service_status(Call& call, const EngineTarget& target) {
  const EngineClient& engine = *target.engine;
  // A node that is no Swarm manager refuses the service (503); an unknown service has no task
  // containers, and is "preparing" like a new one.
  const DockerReply service =
      docker_call(engine, "GET", "/services/" + percent_encoded(call.params[1]));
  // Status 0 is an engine that gave no answer; any other status, 404 for an unknown service
  // included, goes on to the task check.
  if (service.status == 503 || service.status == 0) {
    reply_portainer_error(call.res, 500, kEngineImageStatusFailure, service.error);
    return;
  }
  const ServiceTasksCheck check = service_tasks_freshness(engine, call.params[1]);
  if (!check.error.empty()) {
    reply_portainer_error(call.res, 500, kEngineImageStatusFailure, check.error);
    return;
  }
  reply_engine_status(call, tasks_status(check));
}

void engine_recreate(Call& call, const EngineTarget& target) {
  const std::optional<bool> pull_or_refused = read_recreate_payload(call);
  // An empty optional ends the handler without writing a reply here.
  if (!pull_or_refused) return;
  const bool pull = *pull_or_refused;
  RecreateOutcome outcome = recreate_container(*target.engine, call.params[1], pull);
  if (!outcome.error.empty()) {
    reply_portainer_error(call.res, 500, "Error recreating container", outcome.error);
    return;
  }
  reply_portainer_json(call.res, 200, outcome.container);
}

void engine_force_update(Call& call, const EngineTarget& target) {
  const std::optional<ForceUpdatePayload> payload = read_force_update_payload(call);
  if (!payload) return;
  const std::string& service_id = payload->service_id;
  const bool pull = payload->pull;
  ForceUpdateOutcome outcome = force_update_service(*target.engine, service_id, pull);
  // failed_step doubles as the message of the 500, naming the step of the update that failed.
  if (!outcome.failed_step.empty()) {
    reply_portainer_error(call.res, 500, outcome.failed_step, outcome.error);
    return;
  }
  reply_portainer_json(call.res, 200, outcome.answer);
}

void act_on_engine(Call& call, const EngineTarget& target, ImageUpdateRoute route) {
  switch (route) {
    case ImageUpdateRoute::kStackStatus:
      return engine_stack_status(call, target);
    case ImageUpdateRoute::kContainerStatus:
      return engine_container_status(call, target);
    case ImageUpdateRoute::kServiceStatus:
      return engine_service_status(call, target);
    case ImageUpdateRoute::kRecreate:
      return engine_recreate(call, target);
    case ImageUpdateRoute::kForceUpdate:
      return engine_force_update(call, target);
  }
}

}  // namespace

RouteHandler engine_backed(SimState& state, const EnginesByEndpoint& engines,
                           ImageUpdateRoute route, RouteHandler model_handler) {
  // state and engines are captured by reference, so both must outlive the returned handler; the
  // model handler is moved in.
  return [&state, &engines, route, model_handler = std::move(model_handler)](Call& call) {
    EngineTarget target;
    // The target is resolved under the read lock and the engine is called after it returns, so the
    // lock is not held during engine calls.
    state.reading([&](Model& model) { target = engine_behind_route(call, model, engines, route); });
    // Without an engine the model handler answers, including the authentication refusals the quiet
    // pass swallowed.
    if (target.engine == nullptr) return model_handler(call);
    act_on_engine(call, target, route);
  };
}

}  // namespace pctl::sim
