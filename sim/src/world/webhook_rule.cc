/*
 * Decides whether a webhook call redeploys the stack and pulls images, from the edition, the git
 * config, the AutoUpdate settings and whether there is a new commit.
 */
#include "world/webhook_rule.h"

namespace pctl::sim {

WebhookRedeploy webhook_redeploy(Edition edition, const Stack& stack, bool by_stack_webhook,
                                 bool new_commit) {
  const bool git = stack.git_config.is_object();
  if (edition == Edition::kCommunity) {
    if (!git || !new_commit) return {};
    return {true, true};
  }
  if (by_stack_webhook) return {true, true};
  const Json& settings = stack.auto_update;
  // A stack with no AutoUpdate object gets force_pull, so it always redeploys with a pull.
  const bool force_pull = !settings.is_object() || settings.value("ForcePullImage", false);
  const bool force_update = git && settings.is_object() && settings.value("ForceUpdate", false);
  return {force_pull || new_commit || force_update, force_pull};
}

}  // namespace pctl::sim
