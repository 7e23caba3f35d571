#pragma once

#include <map>
#include <string>

#include "engine/command.h"
#include "engine/engine_client.h"

namespace pctl::sim {

/// A stack as the compose CLIs see it: its project (or Swarm namespace) name, its compose file
/// and the variables its file may use (docker-compose gets them in an env file, docker stack
/// deploy in its environment; neither gets one that would steer the loader or the CLI).
struct StackFiles {
  std::string name;
  bool swarm = false;
  std::string compose_file;  // absolute path
  std::map<std::string, std::string> environment;
};

/// Deploys and removes stacks on one engine the way Portainer does, with the compose CLIs of the
/// host: docker-compose for a compose stack (the stack's name is the project name), docker stack
/// for a Swarm stack. Each call blocks until the CLI is done; the result's complaint() is the
/// error Portainer passes on.
class StackCli {
 public:
  explicit StackCli(const EngineClient& engine) : engine_(engine) {}

  /// docker-compose up -d, or docker stack deploy; with |pull| the images are pulled first
  /// (docker-compose pull) or resolved against their registry (--resolve-image always).
  CommandResult deploy(const StackFiles& stack, bool pull) const;
  /// docker-compose down --remove-orphans, or docker stack rm. A Swarm stack's removal waits until
  /// its task containers and networks are gone, so that the same name can be deployed again at
  /// once.
  CommandResult remove(const StackFiles& stack) const;
  /// True when the engine runs something of the stack: containers with its compose project
  /// label, or, for a Swarm stack, services with its namespace label. |error| is set when the
  /// engine could not be asked.
  bool knows(const std::string& name, bool swarm, std::string& error) const;

 private:
  CommandResult run(std::vector<std::string> argv, const StackFiles& stack) const;
  bool swarm_leftovers(const std::string& name) const;

  const EngineClient& engine_;
};

}  // namespace pctl::sim
