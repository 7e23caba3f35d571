#pragma once

#include <functional>

#include "world/model.h"

namespace pctl::sim {

// Stack deploys of a server that deploys in the background (Portainer 2.41 and later): the
// route answers with the stack at Status 3 and a DeploymentStatus entry; the fixture's delay
// later the deploy ends at Status 1, or at Status 4 with its error in a last entry. Callers
// hold the state lock.

/// Brings a stack's workload up; returns the deploy's error ("" when it went well).
using StackDeploy = std::function<std::string(Model&, Endpoint&, Stack&)>;

/// True when a stack deploy is answered before it runs.
inline bool deploys_in_background(const Model& model) { return model.deploy.background; }

/// Puts |stack| at Status 3 with a DeploymentStatus entry saying so.
void mark_deploying(Stack& stack);

/// Puts |stack| at Status 3 and sets off |deploy|, which brings its workload up, to run when
/// the deploy ends, unless the fixture makes the deploy fail (or never end).
void begin_background_deploy(Model& model, Stack& stack, StackDeploy deploy);

/// The message of the last failed deploy of a stack at Status 4 ("" when none).
std::string last_deployment_error(const Stack& stack);

/// Gives every stack a DeploymentStatus as a server that deploys in the background keeps one
/// (for a switch at run time): one entry with the stack's status.
void track_deployments(Model& model);

}  // namespace pctl::sim
