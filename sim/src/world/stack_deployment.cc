/*
 * Runs stack deploys in the background. mark_deploying sets Status 3 and appends an entry, and
 * begin_background_deploy schedules the real deploy through Model::after; the delayed work appends
 * the final entry. last_deployment_error and track_deployments read and seed the same
 * deployment_status list.
 */
#include "world/stack_deployment.h"

#include <utility>

#include "world/state.h"

namespace pctl::sim {

void mark_deploying(Stack& stack) {
  stack.status = 3;
  if (!stack.deployment_status) stack.deployment_status.emplace();
  stack.deployment_status->push_back({3, unix_now(), ""});
}

void begin_background_deploy(Model& model, Stack& stack, StackDeploy deploy) {
  mark_deploying(stack);
  const DeployOutcome& outcome = model.deploy.outcome_for(stack.name);
  if (outcome.stays_deploying) return;
  model.after(outcome.delay.value_or(model.deploy.delay),
              [id = stack.id, error = outcome.error, deploy = std::move(deploy)](Model& later) {
                Stack* s = later.stack(id);
                // Any status other than 3 means the stack changed meanwhile, so the stale work
                // does nothing.
                if (s == nullptr || s->status != 3) return;  // deleted, or stopped meanwhile
                Endpoint* endpoint = later.endpoint_of(*s);
                std::string failure = error;
                // A fixture error wins; otherwise a missing or down endpoint fails the deploy
                // without calling it, so deploy only ever runs with a reachable endpoint.
                if (failure.empty() && (endpoint == nullptr || endpoint->status != 1)) {
                  failure = "failed to deploy a stack: the environment cannot be reached";
                }
                if (failure.empty()) failure = deploy(later, *endpoint, *s);
                s->status = failure.empty() ? 1 : 4;
                s->deployment_status->push_back({s->status, unix_now(), failure});
              });
}

std::string last_deployment_error(const Stack& stack) {
  if (!stack.deployment_status || stack.deployment_status->empty()) return "";
  return stack.deployment_status->back().message;
}

void track_deployments(Model& model) {
  for (Stack& stack : model.stacks) {
    if (stack.deployment_status) continue;
    // Inactive stacks (Status 2) are seeded as 1, dated at creation.
    stack.deployment_status = std::vector<DeploymentEntry>{
        {stack.status == 2 ? 1 : stack.status, stack.creation_date, ""}};
  }
}

}  // namespace pctl::sim
