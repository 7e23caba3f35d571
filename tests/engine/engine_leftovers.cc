/*
 * Fails any test that leaves new objects on the engine. OnTestStart takes a snapshot of
 * engine_leftovers(): "kind name" strings from the engine's container, service, secret and network
 * lists, without the workload stacks and the kept networks. OnTestEnd lists them again and reports
 * what the snapshot lacks. Neither end does anything while engine_in_use() is false, and a skipped
 * test is not checked.
 */
#include "engine_leftovers.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_environment.h"

namespace pctl::testing {
namespace {

const std::set<std::string> kWorkloadStacks = {"pihole", "nginx"};
const std::set<std::string> kKeptNetworks = {
    "bridge", "host", "none", "ingress", "docker_gwbridge", "pihole_default", "nginx_default"};

/// The engine's answer to GET |path| as JSON, or an empty array when it has none.
nlohmann::json listing(const std::string& path) {
  const sim::EngineAnswer answer = engine_environment().engine().send({"GET", path, "", ""});
  // A listing that fails counts as empty, so that kind adds nothing to either snapshot.
  if (answer.status != 200) return nlohmann::json::array();
  return nlohmann::json::parse(answer.body, nullptr, false);
}

bool engine_in_use() {
  const EngineEnvironment& engine = engine_environment();
  return engine.unavailable().empty() && !engine.skipped();
}

}  // namespace

std::set<std::string> engine_leftovers() {
  std::set<std::string> left;
  for (const auto& container : listing("/containers/json?all=1")) {
    const auto& labels = container.value("Labels", nlohmann::json::object());
    // A container without the compose project label gets "", which is not a workload stack, so it
    // is counted.
    if (kWorkloadStacks.count(labels.value("com.docker.compose.project", "")) != 0) continue;
    // The name keeps Docker's leading "/", as in "container /x"; both snapshots use the same form,
    // so the comparison still matches.
    left.insert("container " + container["Names"][0].get<std::string>());
  }
  for (const auto& service : listing("/services")) {
    left.insert("service " + service["Spec"].value("Name", ""));
  }
  for (const auto& secret : listing("/secrets")) {
    left.insert("secret " + secret["Spec"].value("Name", ""));
  }
  for (const auto& network : listing("/networks")) {
    const std::string name = network.value("Name", "");
    if (kKeptNetworks.count(name) == 0) left.insert("network " + name);
  }
  return left;
}

void EngineLeftoverCheck::OnTestStart(const ::testing::TestInfo&) {
  before_ = engine_in_use() ? engine_leftovers() : std::set<std::string>{};
}

// Swarm removes a service's task containers and networks shortly after the service: what is
// left is looked at again for a while before it counts.
void EngineLeftoverCheck::OnTestEnd(const ::testing::TestInfo& test) {
  if (!engine_in_use() || test.result()->Skipped()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::set<std::string> added;
  // New items are listed again every 250 ms, about 80 rounds in 20 s. The check stops as soon as
  // none is left.
  do {
    added.clear();
    for (const std::string& item : engine_leftovers()) {
      if (before_.count(item) == 0) added.insert(item);
    }
    if (added.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (std::chrono::steady_clock::now() < deadline);
  std::string names;
  // Joins the items in set order with ", ", as in "network a, service b".
  for (const std::string& item : added) names += (names.empty() ? "" : ", ") + item;
  ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left on the engine: " << names;
}

}  // namespace pctl::testing
