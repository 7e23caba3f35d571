// The public stack webhook, POST /api/stacks/webhooks/{id}: answered at once, the redeploy it asks
// for running afterwards by the edition's rule (world/webhook_rule.h).
#include <chrono>
#include <iostream>
#include <optional>

#include "bridge/engine_stacks.h"
#include "go/json.h"
#include "portainer_api/routes.h"
#include "server/reply.h"
#include "shapes/portainer_common.h"
#include "util/text.h"
#include "world/deploy.h"
#include "world/git_commits.h"
#include "world/webhook_rule.h"

namespace pctl::sim {
namespace {

/// How long after its 204 answer a webhook's redeploy is done.
constexpr std::chrono::milliseconds kWebhookRedeployDelay{200};

/// A redeploy that a webhook call asked for, and the head of the stack's repository branch when
/// it came ("" for a stack that is not git-based): Portainer asks the repository at once.
struct WebhookJob {
  int stack_id = 0;
  bool by_stack_webhook = false;
  std::string head;
};

/// True when the commit a git stack was deployed from is not |head| (compared ignoring case, as
/// Portainer compares commit ids).
bool differs_from_deployed(const Stack& stack, const std::string& head) {
  return !equal_ignoring_case(stack.git_config.value("ConfigHash", ""), head);
}

/// The modelled redeploy of a webhook call. Nothing happens for a stopped stack or a down
/// endpoint; with a pull outdated images become current, and a failed pull changes nothing. A
/// git stack deployed again records the head |job| saw as its commit.
void redeploy_from_webhook(Model& model, Stack& stack, const WebhookJob& job) {
  Endpoint* endpoint = model.endpoint_of(stack);
  if (endpoint == nullptr || endpoint->status != 1 || stack.status != 1) return;
  const std::string& head = job.head;
  const bool new_commit = !head.empty() && differs_from_deployed(stack, head);
  const WebhookRedeploy plan =
      webhook_redeploy(model.edition, stack, job.by_stack_webhook, new_commit);
  if (!plan.redeploy) return;
  if (plan.pull) {
    std::vector<ImageStatus> pulled;
    for (const StackService& def : stack.services) {
      ImageStatus status = ImageStatus::kUpdated;
      if (!pull_image(model, *endpoint, def.image, status)) return;
      pulled.push_back(status);
    }
    for (std::size_t i = 0; i < stack.services.size(); ++i) {
      stack.services[i].image_status = pulled[i];
    }
  }
  redeploy_stack(model, *endpoint, stack, unix_now());
  if (new_commit) stack.git_config["ConfigHash"] = head;
  stack.update_date = unix_now();
}

/// Answers the webhook call at once (204, or 400 / 404); the redeploy it asks for runs after the
/// answer, as Portainer 2.23 and later do. A Community server knows only AutoUpdate's webhooks.
std::optional<WebhookJob> invoke_webhook(Call& call, Model& model) {
  std::string webhook;
  std::string error;
  if (!parse_uuid(call.params[0], webhook, error)) {
    reply_portainer_error(call.res, 400, "Invalid webhook identifier route variable", error);
    return std::nullopt;
  }
  for (Stack& stack : model.stacks) {
    const bool auto_update = stack.auto_update.is_object() &&
                             equal_ignoring_case(stack.auto_update.value("Webhook", ""), webhook);
    const bool stack_webhook =
        model.edition == Edition::kBusiness && equal_ignoring_case(stack.webhook, webhook);
    if (!auto_update && !stack_webhook) continue;
    reply_empty(call.res, 204);
    const std::string branch = repository_branch_of(stack.git_config);
    return WebhookJob{stack.id, !auto_update, branch.empty() ? "" : branch_head(model, branch)};
  }
  reply_portainer_error(call.res, 404, "Unable to find the stack by webhook ID",
                        "Object not found inside the database");
  return std::nullopt;
}

/// What the background redeploy on an engine starts from, read under the lock.
struct EngineWebhookWork {
  const EngineClient* engine = nullptr;
  Stack stack;
  Edition edition = Edition::kBusiness;
};

/// The webhook's redeploy on the engine of an engine-backed endpoint, after the answer: a git
/// stack's branch is asked for its newest commit in its --git-mirror (git ls-remote), then, when
/// the edition's rule says so, the stack is cloned afresh and deployed again, and the commit of
/// the clone recorded.
void redeploy_on_engine(SimState& state, EngineStacks& engine_stacks, const EngineWebhookWork& work,
                        bool by_stack_webhook) {
  const Stack& stack = work.stack;
  bool new_commit = false;
  if (stack.git_config.is_object()) {
    std::string error;
    const std::string head = engine_stacks.latest_commit(stack, error);
    if (head.empty()) {
      std::cerr << "portainer-sim: webhook of stack " << stack.name << ": " << error << "\n";
      return;
    }
    new_commit = differs_from_deployed(stack, head);
  }
  const WebhookRedeploy plan = webhook_redeploy(work.edition, stack, by_stack_webhook, new_commit);
  if (!plan.redeploy) return;
  const EngineOutcome outcome = engine_stacks.redeploy(*work.engine, stack, plan.pull);
  if (!outcome.ok()) {
    std::cerr << "portainer-sim: redeploy of stack " << stack.name << ": " << outcome.error << "\n";
    return;
  }
  state.with([&](Model& model) {
    Stack* recorded = model.stack(stack.id);
    if (recorded == nullptr) return;
    recorded->update_date = unix_now();
    if (!outcome.commit.empty() && recorded->git_config.is_object()) {
      recorded->git_config["ConfigHash"] = outcome.commit;
    }
  });
}

/// For a stack on an engine-backed endpoint, starts the webhook's redeploy on the engine in the
/// background and returns true; false for a modelled endpoint.
bool redeploy_on_engine_later(SimState& state, EngineStacks& engine_stacks, const WebhookJob& job) {
  std::optional<EngineWebhookWork> work;
  const bool engine_backed = state.with([&](Model& model) {
    Stack* stack = model.stack(job.stack_id);
    Endpoint* endpoint = stack == nullptr ? nullptr : model.endpoint_of(*stack);
    const EngineClient* engine = endpoint == nullptr ? nullptr : engine_stacks.engine_of(*endpoint);
    if (engine == nullptr) return false;
    // A stopped stack, or one whose endpoint is down, is left as it is.
    if (endpoint->status == 1 && stack->status == 1) {
      work = EngineWebhookWork{engine, *stack, model.edition};
    }
    return true;
  });
  if (!engine_backed || !work) return engine_backed;
  engine_stacks.in_background(
      [&state, &engine_stacks, work = std::move(*work), by_stack_webhook = job.by_stack_webhook] {
        redeploy_on_engine(state, engine_stacks, work, by_stack_webhook);
      });
  return true;
}

}  // namespace

void add_stack_webhook_route(Router& router, SimState& state, EngineStacks& engine_stacks) {
  // Public: the webhook is the credential.
  router.add("POST", "/api/stacks/webhooks/([^/]+)", [&state, &engine_stacks](Call& call) {
    std::optional<WebhookJob> job =
        state.with([&](Model& model) { return invoke_webhook(call, model); });
    if (!job) return;
    if (redeploy_on_engine_later(state, engine_stacks, *job)) return;
    state.with([&](Model& model) {
      model.after(kWebhookRedeployDelay, [job = *job](Model& later) {
        if (Stack* target = later.stack(job.stack_id)) redeploy_from_webhook(later, *target, job);
      });
    });
  });
}

}  // namespace pctl::sim
