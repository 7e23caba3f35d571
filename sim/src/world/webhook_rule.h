#pragma once

#include "world/model.h"

namespace pctl::sim {

/// What a stack webhook call comes to: whether the stack is deployed again, and with a pull.
struct WebhookRedeploy {
  bool redeploy = false;
  bool pull = false;
};

/// The edition's rule for a webhook call on |stack|, given whether its repository branch has a
/// commit other than the deployed one (|new_commit|, false for a stack that is not git-based)
/// and whether the call came by the Business stack webhook rather than AutoUpdate's.
///
/// Community (api/stacks/deployments/deploy.go): a stack that is not git-based does nothing; a
/// git stack is deployed again only for a new commit, then always with a pull. AutoUpdate's
/// ForceUpdate does not bear on it: the webhook asks the repository without forcing.
///
/// Business (its RedeployWhenChanged): the pull is ForcePullImage (a stack without AutoUpdate
/// pulls); the stack is deployed again when it pulls, for a new commit, or for ForceUpdate on a
/// git stack. The stack webhook (of a stack that is not git-based) always pulls.
WebhookRedeploy webhook_redeploy(Edition edition, const Stack& stack, bool by_stack_webhook,
                                 bool new_commit);

}  // namespace pctl::sim
