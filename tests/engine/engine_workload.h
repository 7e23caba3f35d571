#pragma once

// Workload a test puts on the suite's engine: images of its own in the engine's registry,
// compose-labelled containers, Swarm services of a stack and secrets, all removed again when the
// test ends, so that every test finds the engine as the suite made it.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pctl::testing {

/// What a container a test creates runs: "sleep 3600" (a command of the container's own, as
/// compose files often give), or the image's own command, /bin/app-run of the test application.
enum class ContainerCommand { kSleep, kImages };

class EngineWorkload {
 public:
  EngineWorkload() = default;
  ~EngineWorkload();
  EngineWorkload(const EngineWorkload&) = delete;
  EngineWorkload& operator=(const EngineWorkload&) = delete;

  /// "127.0.0.1:5000/test/NAME:latest", built with "v1" in /etc/app-version and pushed; |build|
  /// is one of scripts/docker-engine's builds of the test application ("plain": no HEALTHCHECK).
  std::string image(const std::string& name, const std::string& build = "healthy");
  /// Pushes a new build of |image| with |version| in /etc/app-version: a new digest under the
  /// same tag, as a newer release would be; |build| says how it behaves ("unhealthy", "exits",
  /// "slow", ... as scripts/docker-engine push takes them).
  void push(const std::string& image, const std::string& version,
            const std::string& build = "healthy");

  /// Tags |image| as |tag| on the engine only: a reference the registry does not know.
  void tag(const std::string& image, const std::string& tag);

  /// Creates and starts the container STACK-SERVICE-1 labelled as docker compose labels its own,
  /// with Docker's |restart_policy| ("unless-stopped", ...; none when empty); returns its id.
  std::string compose_container(const std::string& stack, const std::string& service,
                                const std::string& image,
                                ContainerCommand command = ContainerCommand::kSleep,
                                const std::string& restart_policy = "");
  /// Creates the Swarm service STACK_SERVICE as docker stack deploy does (its image pinned to the
  /// registry's digest, the stack's namespace label) and waits until its task runs; returns its
  /// id.
  std::string stack_service(const std::string& stack, const std::string& service,
                            const std::string& image);
  /// Removes this secret when the test ends.
  void forget_secret_later(const std::string& name) { secrets_.push_back(name); }

 private:
  std::vector<std::string> containers_;
  std::vector<std::string> services_;
  std::vector<std::string> secrets_;
  std::vector<std::string> tags_;
};

/// Polls |done| every 100 ms until it holds or |limit| passes; true when it held.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

/// The ids of the task containers of a Swarm service in |state| ("running", "exited", ...).
std::vector<std::string> task_containers(const std::string& service_id, const std::string& state);

/// The text of /etc/app-version in a running container ("v1"), read with docker exec.
std::string app_version(const std::string& container);

/// The engine's inspect of |what| ("/containers/NAME/json", "/services/ID", ...), or null.
nlohmann::json engine_inspect(const std::string& what);

}  // namespace pctl::testing
