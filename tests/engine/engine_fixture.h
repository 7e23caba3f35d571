#pragma once

// portainerctl against portainer-sim whose endpoint vm01 is the suite's real Docker Engine.

#include <string>
#include <vector>

#include "engine_environment.h"
#include "integration/product_fixture.h"

namespace pctl::testing {

/// A container the suite puts on the engine, labelled as docker compose labels its own.
struct ComposeContainer {
  std::string stack;
  std::string service;
  std::string name() const { return stack + "-" + service + "-1"; }
};

/// Two stacks of the demo fixture's vm01: pihole (one service) and nginx (two).
const std::vector<ComposeContainer>& engine_containers();

class EngineProductTest : public ProductTest {
 protected:
  static constexpr const char* kEndpoint = "vm01";

  /// Skips when the engine is not there; makes the containers (once) and starts them; starts the
  /// simulator with vm01 on the engine.
  void SetUp() override;

  /// The endpoints of the demo fixture that get the engine behind them.
  virtual std::vector<std::string> engine_endpoints() const { return {kEndpoint}; }

  /// "METHOD path status" of the journal's requests to vm01's Docker proxy for |verb| ("/stop"),
  /// sorted.
  std::vector<std::string> container_calls(const std::string& verb);
};

}  // namespace pctl::testing
