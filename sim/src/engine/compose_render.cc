#include "engine/compose_render.h"

#include <nlohmann/json.hpp>

namespace pctl::sim {

std::string render_compose_file(const std::string& stack, bool swarm,
                                const std::vector<RenderedService>& services,
                                const std::string& image) {
  nlohmann::ordered_json file = {{"version", "3.8"},
                                 {"services", nlohmann::ordered_json::object()}};
  for (std::size_t i = 0; i < services.size(); ++i) {
    const RenderedService& service = services[i];
    nlohmann::ordered_json entry = {
        {"image", image}, {"command", {"sleep", "86400"}}, {"init", true}};
    if (swarm) {
      entry["deploy"] = {{"replicas", service.replicas}};
    } else {
      entry["container_name"] = stack + "-" + service.name + "-1";
      // One after the other in the fixture's order, so that the engine lists them the same way
      // every time (the newest first).
      if (i > 0) entry["depends_on"] = {services[i - 1].name};
    }
    file["services"][service.name] = std::move(entry);
  }
  return file.dump(2) + "\n";
}

}  // namespace pctl::sim
