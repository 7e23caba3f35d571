#pragma once

#include <optional>
#include <string>

#include "portainer/client/json.h"
#include "run/settings.h"

namespace pctl {

/// The body that creates |stack| from the compose repository, members in the order Portainer's
/// own web client sends them. |env| is the env list, |webhook| the new auto-update webhook; the
/// repository address and credentials come from |repository| (empty when unset). With a
/// |swarm_id| the stack is a Swarm stack: its compose file lies under "__swarm/" and a last
/// member "type" says "swarm".
Json repository_stack_body(const std::string& stack, const Json& env, const std::string& webhook,
                           const RepositoryAccess& repository,
                           const std::optional<std::string>& swarm_id);

}  // namespace pctl
