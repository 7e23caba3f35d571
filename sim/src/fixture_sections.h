#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "fixture_node.h"
#include "model.h"

namespace pctl::sim {

// The readers of the fixture's sections, used by build_model. Each checks its section strictly
// and throws FixtureError at the first problem.

// Credentials and outside services.
void read_portainer(const FixtureNode& node, Model& model);
void read_git_repositories(const FixtureNode& node, Model& model);
void read_vault(const FixtureNode& node, Model& model);
void read_gotify(const FixtureNode& node, Model& model);

// Hosts and workloads; |created| is when the fixture's containers were started.
void read_images(const FixtureNode& node, Model& model);
void read_catalogue(const FixtureNode& node, Model& model);
Endpoint read_endpoint(const FixtureNode& node, Model& model, std::int64_t created);
Stack read_stack(const FixtureNode& node, Model& model, std::int64_t created);
/// Fails when |stack| repeats an id, a name on its endpoint, or a webhook of |webhooks| (the
/// lower-cased webhooks seen so far, which it extends).
void check_stack_unique(const FixtureNode& node, const Stack& stack, const Model& model,
                        std::set<std::string>& webhooks);
/// Deploys an active stack of the fixture; fails when a container name clashes.
void deploy_workload(const FixtureNode& node, Model& model, Stack& stack, std::int64_t created);

}  // namespace pctl::sim
