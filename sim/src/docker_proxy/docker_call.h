#pragma once

#include <string>
#include <vector>

#include "server/router.h"
#include "world/model.h"

namespace pctl::sim {

/// One request to the modelled Docker Engine of an endpoint, with the route's variables.
struct DockerCall {
  Call& call;
  Model& model;
  const ApiKey& key;
  Endpoint& endpoint;
  std::vector<std::string> params;
};

/// Swarm calls on a node that is no manager get Docker's 503; false after answering it.
bool swarm_available(DockerCall& d);

/// GET /images/{name}/json, POST /images/{name}/tag?repo=&tag=.
void inspect_image(DockerCall& d);
void tag_image_route(DockerCall& d);

/// POST /services/{id}/update?version=N[&rollback=previous], GET /tasks?filters=.
void update_service(DockerCall& d);
void list_tasks(DockerCall& d);

}  // namespace pctl::sim
