#pragma once

#include <string>
#include <vector>

namespace pctl::sim {

/// One service of a stack whose compose file the simulator writes itself.
struct RenderedService {
  std::string name;
  int replicas = 1;
};

/// A compose file (JSON, which every compose CLI reads as YAML) for a stack of |services| that
/// all run |image| with a long sleep under an init, so that a stop takes a fraction of a second.
/// A compose stack's containers are named "{stack}-{service}-1", as Docker Compose v2 names
/// them (one container each), created in the order of |services|; a Swarm stack's services get
/// their replicas.
std::string render_compose_file(const std::string& stack, bool swarm,
                                const std::vector<RenderedService>& services,
                                const std::string& image);

}  // namespace pctl::sim
