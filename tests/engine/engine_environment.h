#pragma once

// A real Docker Engine for the whole suite: scripts/docker-engine brings it up once before the
// first test and down after the last, however the tests end.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_client.h"
#include "support/sim_process.h"

namespace pctl::testing {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  /// Why the tests cannot run ("" once the engine is up): PCTL_SKIP_ENGINE=1, or what is missing.
  const std::string& unavailable() const { return unavailable_; }
  /// True when PCTL_SKIP_ENGINE=1 asked to skip the suite.
  bool skipped() const { return skipped_; }

  /// "unix:///.../docker.sock", as --engine takes it.
  const std::string& docker_host() const { return docker_host_; }
  /// The test image, a tag of the engine's own registry.
  const std::string& image() const { return image_; }
  const sim::EngineClient& engine() const { return *engine_; }
  /// The folder the engine keeps its state in (scripts/docker-engine's DIR).
  const std::string& dir() const { return dir_; }

 private:
  void bring_up();

  std::string dir_;
  std::string unavailable_;
  bool skipped_ = false;
  std::string docker_host_;
  std::string image_;
  std::optional<sim::EngineClient> engine_;
};

/// Runs scripts/docker-engine with |args| (90 s at most).
RunResult docker_engine_script(const std::vector<std::string>& args);

/// The suite's engine (registered by the suite's main).
EngineEnvironment& engine_environment();

/// Sends one request to the engine; fails the test when the engine cannot be reached.
sim::EngineAnswer engine_call(const std::string& method, const std::string& target,
                              const std::string& json_body = "");

/// Name (without Docker's leading "/") to state ("running", "exited", ...) of every container.
std::map<std::string, std::string> engine_container_states();

}  // namespace pctl::testing
