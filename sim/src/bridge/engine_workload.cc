/*
 * Deploys the fixture's workload on real engines at start. Under the state's read lock it copies
 * every stack with status 1 whose endpoint has an engine; outside the lock it deploys each copy
 * through EngineStacks::create with a rendered compose file whose services all run one image, then
 * stops the compose containers the fixture marks as not running. It returns at the first failure,
 * with that failure's text.
 */
#include "bridge/engine_workload.h"

#include <utility>
#include <vector>

#include "engine/compose_render.h"

namespace pctl::sim {

std::string deploy_fixture_workload(SimState& state, EngineStacks& engine_stacks,
                                    const std::string& image) {
  std::vector<std::pair<const EngineClient*, Stack>> wanted;
  state.reading([&](Model& model) {
    for (const Stack& stack : model.stacks) {
      const Endpoint* endpoint = model.endpoint(stack.endpoint_id);
      const EngineClient* engine = endpoint ? engine_stacks.engine_of(*endpoint) : nullptr;
      if (engine != nullptr && stack.status == 1) wanted.emplace_back(engine, stack);
    }
  });
  for (auto& [engine, stack] : wanted) {
    // The simulator's own file, also for a repository stack (its repository is not cloned here).
    stack.git_config = nullptr;
    const bool swarm = stack.type == StackType::kSwarm;
    std::vector<RenderedService> services;
    for (const StackService& service : stack.services) {
      services.push_back({service.name, service.replicas});
    }
    const EngineOutcome outcome = engine_stacks.create(
        *engine, stack, render_compose_file(stack.name, swarm, services, image));
    if (!outcome.ok()) return "stack " + stack.name + ": " + outcome.error;
    for (const StackService& service : stack.services) {
      if (swarm || service.state == "running") continue;
      // The name follows compose's first-replica naming, so stack "web" with service "db" stops
      // "web-db-1"; swarm services are skipped, as they have no such container.
      const std::string name = stack.name + "-" + service.name + "-1";
      const EngineAnswer stopped = engine->send({"POST", "/containers/" + name + "/stop", "", ""});
      // 304, already stopped, counts as success; status 0 means no answer came back, so the
      // client's error text is reported instead of a body.
      if (stopped.status != 204 && stopped.status != 304) {
        return "stack " + stack.name + ": stopping " + name + ": " +
               (stopped.status == 0 ? stopped.error : stopped.body);
      }
    }
  }
  return "";
}

}  // namespace pctl::sim
