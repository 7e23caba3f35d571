#pragma once

// portainerctl against portainer-sim whose endpoint vm01 is the suite's real Docker Engine, with
// the stacks of tests/engine/fixtures/workload.json deployed on it by the simulator at start:
// pihole (container pihole-pihole-1) and nginx (nginx-web-1 and nginx-proxy-1).

#include <string>
#include <vector>

#include "engine_environment.h"
#include "integration/product_fixture.h"

namespace pctl::testing {

class EngineProductTest : public ProductTest {
 protected:
  static constexpr const char* kEndpoint = "vm01";

  /// Skips when the engine is not there; starts the simulator with engine_sim_options().
  void SetUp() override;

  /// By default vm01 of tests/engine/fixtures/workload.json on the engine, whose stacks the
  /// simulator deploys there at start (again: a container a test stopped runs again).
  virtual SimOptions engine_sim_options();

  /// "METHOD path status" of the journal's requests to vm01's Docker proxy for |verb| ("/stop"),
  /// sorted.
  std::vector<std::string> container_calls(const std::string& verb);
};

}  // namespace pctl::testing
