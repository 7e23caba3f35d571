/*
 * Starts portainer-sim with vm01 bound to the suite's engine and the stacks of workload.json, and
 * filters the simulator's journal for container requests. SetUp skips before any simulator starts
 * when the engine is unavailable. engine_sim_options also records the fixture path in fixture_.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pctl::testing {

void EngineProductTest::SetUp() {
  ProductTest::SetUp();
  const EngineEnvironment& engine = engine_environment();
  if (!engine.unavailable().empty()) GTEST_SKIP() << engine.unavailable();

  sim_ = std::make_unique<SimProcess>(engine_sim_options());
}

SimOptions EngineProductTest::engine_sim_options() {
  fixture_ = PCTL_SOURCE_DIR "/tests/engine/fixtures/workload.json";
  SimOptions options = sim_options(fixture_);
  options.extra_args = {"--engine",
                        std::string(kEndpoint) + "=" + engine_environment().docker_host(),
                        "--engine-image", engine_environment().image()};
  // docker-compose deploys the stacks before the simulator is ready.
  options.ready_timeout = std::chrono::seconds(90);
  return options;
}

std::vector<std::string> EngineProductTest::container_calls(const std::string& verb) {
  std::vector<std::string> calls;
  for (const auto& entry : sim().journal("portainer")) {
    const std::string path = entry["path"].get<std::string>();
    // Only requests to endpoint 2's container paths count.
    if (path.rfind("/api/endpoints/2/docker/containers/", 0) != 0) continue;
    // Keeps only paths that end in |verb|; for example, "/stop" matches ".../nginx-web-1/stop" but
    // not ".../nginx-web-1/json".
    if (path.size() < verb.size() || path.compare(path.size() - verb.size(), verb.size(), verb))
      continue;
    calls.push_back(entry["method"].get<std::string>() + " " + path + " " +
                    std::to_string(entry["status"].get<int>()));
  }
  // The tool sends a stack's requests in parallel.
  std::sort(calls.begin(), calls.end());
  return calls;
}

}  // namespace pctl::testing
