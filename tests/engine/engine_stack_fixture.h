#pragma once

// portainerctl's stack actions against portainer-sim whose endpoints vm01 (compose) and rpi5 (a
// Swarm manager) are the suite's real Docker Engine, with a compose repository in a local bare
// repository that the simulator clones where Portainer would pull its HTTPS address.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine_environment.h"
#include "integration/product_fixture.h"

namespace pctl::testing {

/// A container of the engine, as its list gives it.
struct EngineContainer {
  std::string name;  // without Docker's leading "/"
  std::string state;
  std::string command;
  std::map<std::string, std::string> labels;
};

/// A Swarm service of the engine.
struct EngineService {
  std::string id;
  std::string name;
  std::map<std::string, std::string> container_labels;
};

class EngineStackTest : public ProductTest {
 protected:
  static constexpr const char* kRepositoryUrl = "https://git.test/home/docker-compose.git";

  /// Skips when the engine is not there; makes the compose repository and starts the simulator.
  void SetUp() override;
  /// Takes whatever the test left of its stacks off the engine, then stops the simulator.
  void TearDown() override;

  /// The environment create_stack needs, with the repository's addresses.
  Environment stack_environment();

  /// Writes |files| (path in the repository to content) and commits them to the bare repository.
  void commit(const std::map<std::string, std::string>& files);
  /// The bare repository's newest commit on its default branch.
  std::string head_commit();
  /// Starts the simulator again, playing |edition| ("be", "ce") over the same engine and mirror.
  void play_edition(const std::string& edition);

  /// The stack names the test uses: TearDown removes these from the engine.
  std::vector<std::string> own_stacks_ = {"engweb", "engsvc", "engup"};

  SimOptions sim_options_;  // the simulator's, with the engine and the mirror
  std::string bare_;        // the bare repository
  std::string work_;        // its work tree
};

/// The containers of the compose project |name| (all states), by name.
std::vector<EngineContainer> compose_project_containers(const std::string& name);
/// The containers of the Swarm stack |name| (its task containers, all states).
std::vector<EngineContainer> swarm_stack_containers(const std::string& name);
/// The services of the Swarm stack |name|.
std::vector<EngineService> swarm_stack_services(const std::string& name);

/// Polls |done| every 200 ms until it is true or |seconds| have passed; returns its last value.
bool eventually(const std::function<bool()>& done, int seconds);

/// A compose file for the engine's test image: one service "web" running |command|, with the
/// container label test.revision=|revision|; "version" as docker stack deploy needs it.
std::string compose_text(const std::string& revision, const std::string& command = "3600");

}  // namespace pctl::testing
