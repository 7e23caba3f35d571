/*
 * Snapshots the model under read access into one JSON document. Each endpoint carries the Docker
 * container and service shapes, each extended with an ImageStatus name, plus its secrets. After
 * the endpoints come every stack in the model's edition, the repository heads as a
 * branch-to-commit object, and the stored Gotify messages.
 */
#include "shapes/state_dump.h"

#include "shapes/docker_json.h"
#include "shapes/portainer_json.h"

namespace pctl::sim {

Json dump_state(SimState& state) {
  return state.reading([](const Model& model) {
    // One clock reading for the whole dump, so every container status is measured against the same
    // time.
    const std::int64_t now = unix_now();
    Json endpoints = Json::array();
    for (const Endpoint& endpoint : model.endpoints) {
      Json containers = Json::array();
      for (const Container& c : endpoint.containers) {
        Json summary = container_summary_json(c, now);
        summary["ImageStatus"] = image_status_name(c.image_status);
        containers.push_back(std::move(summary));
      }
      Json services = Json::array();
      for (const Service& s : endpoint.services) {
        Json service = service_json(s);
        service["ImageStatus"] = image_status_name(s.image_status);
        services.push_back(std::move(service));
      }
      Json secrets = Json::array();
      for (const Secret& s : endpoint.secrets) secrets.push_back(secret_json(s));
      endpoints.push_back({{"Id", endpoint.id},
                           {"Name", endpoint.name},
                           {"Status", endpoint.status},
                           {"containers", containers},
                           {"services", services},
                           {"secrets", secrets}});
    }
    Json stacks = Json::array();
    for (const Stack& stack : model.stacks) stacks.push_back(stack_json(stack, model.edition));
    Json heads = Json::object();
    for (const auto& [branch, commit] : model.repository_heads) heads[branch] = commit;
    // The edition is written as "ce" for Community and as "be" for any other edition.
    return Json{{"edition", model.edition == Edition::kCommunity ? "ce" : "be"},
                {"endpoints", endpoints},
                {"stacks", stacks},
                {"repository_heads", heads},
                {"gotify_messages", model.gotify_messages}};
  });
}

}  // namespace pctl::sim
