// The Business edition's image status (per stack, container and service), and the two ways of
// refreshing an image: container recreate and service force update.
#include <algorithm>

#include "bridge/engine_image_updates.h"
#include "go/json.h"
#include "portainer_api/routes.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "shapes/image_update_payloads.h"
#include "shapes/portainer_common.h"
#include "world/deploy.h"
#include "world/docker_lookup.h"
#include "world/images.h"

namespace pctl::sim {
namespace {

constexpr const char* kRegistryError = "unauthorized: authentication required";

void reply_status(Call& call, ImageStatus status) {
  reply_portainer_json(call.res, 200, {{"Status", reported_status(status)}, {"Message", ""}});
}

void stack_image_status(Call& call, Model& model, const ApiKey& key) {
  Stack* stack = stack_from_route(call, model, call.params[0]);
  if (stack == nullptr) return;
  if (!may_use_endpoint(key, stack->endpoint_id)) {
    reply_portainer_error(call.res, 403, "Permission denied to access environment",
                          "Access denied to resource");
    return;
  }
  Endpoint* endpoint = model.endpoint_of(*stack);
  if (endpoint == nullptr) {
    reply_portainer_error(call.res, 404,
                          "Unable to find an environment with the specified identifier inside "
                          "the database",
                          "Object not found inside the database");
    return;
  }
  if (endpoint->status != 1) {
    if (model.down_stack_status_is_error) {
      reply_status(call, ImageStatus::kError);
    } else {
      reply_portainer_error(call.res, 500, "Unable to get the status of this stack",
                            unreachable_error(*endpoint));
    }
    return;
  }
  std::vector<ImageStatus> statuses;
  if (stack->status == 1 && stack->type == StackType::kSwarm) {
    const auto services = swarm_services(*endpoint, stack->name);
    // An active Swarm stack without services aggregates an empty list to "updated".
    if (services.empty()) return reply_status(call, ImageStatus::kUpdated);
    for (const Service* s : services) statuses.push_back(s->image_status);
  } else if (stack->status == 1) {
    const auto containers = compose_containers(*endpoint, stack->name);
    // Nothing left running in an active compose stack: its containers are being prepared.
    const bool none_running = std::all_of(containers.begin(), containers.end(), [](auto* c) {
      return c->state == "exited" || c->state == "stopped";
    });
    if (none_running) return reply_status(call, ImageStatus::kPreparing);
    for (const Container* c : containers) statuses.push_back(c->image_status);
  }
  reply_status(call, aggregate_image_status(statuses));
}

/// The endpoint of an /api/docker/{id}/... route that can be reached, or nullptr after the
/// answer (400/404/403 from the route, 500 |failure| when the host is down).
Endpoint* reachable_endpoint(Call& call, Model& model, const ApiKey& key, const char* failure,
                             std::string_view denied = "Permission denied to access environment") {
  Endpoint* endpoint = endpoint_from_route(call, model, key, call.params[0], denied);
  if (endpoint != nullptr && endpoint->status != 1) {
    reply_portainer_error(call.res, 500, failure, unreachable_error(*endpoint));
    return nullptr;
  }
  return endpoint;
}

constexpr const char* kImageStatusFailure = "Unable to get the status of this image";

void container_image_status(Call& call, Model& model, const ApiKey& key) {
  Endpoint* endpoint = endpoint_from_route(call, model, key, call.params[0]);
  if (endpoint == nullptr) return;
  if (endpoint->status != 1) {
    reply_status(call, ImageStatus::kSkipped);  // the inspect fails, which the server skips
    return;
  }
  const Container* container = find_container(*endpoint, call.params[1]);
  if (container == nullptr) {
    reply_status(call, ImageStatus::kSkipped);  // the real server's answer for an unknown id
    return;
  }
  if (registry_fails(container->image_status)) {
    reply_portainer_error(call.res, 500, kImageStatusFailure, kRegistryError);
    return;
  }
  reply_status(call, container->image_status);
}

void service_image_status(Call& call, Model& model, const ApiKey& key) {
  Endpoint* endpoint = reachable_endpoint(call, model, key, kImageStatusFailure);
  if (endpoint == nullptr) return;
  if (const char* refusal = swarm_refusal(*endpoint)) {
    reply_portainer_error(call.res, 500, kImageStatusFailure,
                          std::string("Error response from daemon: ") + refusal);
    return;
  }
  // The server looks at the service's task containers: an unknown service has none, so it is
  // still "preparing"; a registry failure is folded into the answer as "error".
  const Service* service = find_service(*endpoint, call.params[1]);
  reply_status(call, service == nullptr ? ImageStatus::kPreparing : service->image_status);
}

void recreate(Call& call, Model& model, const ApiKey& key) {
  constexpr const char* kFailure = "Error recreating container";
  Endpoint* endpoint = reachable_endpoint(call, model, key, kFailure);
  if (endpoint == nullptr) return;
  const std::optional<bool> pull_or_refused = read_recreate_payload(call);
  if (!pull_or_refused) return;
  const bool pull = *pull_or_refused;
  Container* container = find_container(*endpoint, call.params[1]);
  if (container == nullptr) {
    reply_portainer_error(call.res, 500, kFailure,
                          "Fetch container information error: Error response from daemon: No "
                          "such container: " +
                              call.params[1]);
    return;
  }
  ImageStatus status = container->image_status;
  if (pull && !pull_image(model, *endpoint, container->image, status)) {
    reply_portainer_error(
        call.res, 500, kFailure,
        "Pull image error " + container->image + ": Error response from daemon: " + kRegistryError);
    return;
  }
  // The new container runs what the reference names on the host now: the pulled image, one a
  // tag pointed it back to, or else the image the old container ran.
  LocalImage image{container->image_id, container->image_status, container->image};
  if (const LocalImage* tagged = tagged_image(*endpoint, container->image)) image = *tagged;
  const std::string old_image = container->image_id;
  const bool prune_old = container->prune_old_image;
  const std::int64_t now = unix_now();
  recreate_container(model, *endpoint, *container, image, now);
  if (prune_old && old_image != image.id) {
    std::string ignored;
    prune_image(*endpoint, old_image, ignored);  // fails while another container runs it
  }
  // The new container is the newest, so Docker lists it first (the list runs newest last).
  auto position = endpoint->containers.begin() + (container - endpoint->containers.data());
  std::rotate(position, position + 1, endpoint->containers.end());
  reply_portainer_json(call.res, 200, container_inspect_json(endpoint->containers.back(), now));
}

void force_update(Call& call, Model& model, const ApiKey& key) {
  int id = 0;
  std::string error;
  if (!go_atoi(call.params[0], id, error)) {
    reply_portainer_error(call.res, 400, "Invalid environment identifier route variable", error);
    return;
  }
  const std::optional<ForceUpdatePayload> payload = read_force_update_payload(call);
  if (!payload) return;
  const std::string& service_id = payload->service_id;
  const bool pull = payload->pull;
  constexpr const char* kLookup = "Error looking up service";
  Endpoint* endpoint =
      reachable_endpoint(call, model, key, kLookup, "Permission denied to force update service");
  if (endpoint == nullptr) return;
  if (const char* refusal = swarm_refusal(*endpoint)) {
    reply_portainer_error(call.res, 500, kLookup,
                          std::string("Error response from daemon: ") + refusal);
    return;
  }
  if (service_id.empty()) {
    // The payload check passes; Docker's client refuses the empty id.
    reply_portainer_error(call.res, 500, kLookup, "Error: No such service: ");
    return;
  }
  Service* service = find_service(*endpoint, service_id);
  if (service == nullptr) {
    reply_portainer_error(call.res, 500, kLookup,
                          "Error response from daemon: service " + service_id + " not found");
    return;
  }
  ImageStatus status = service->image_status;
  Json warnings = nullptr;
  bool pulled = false;
  if (pull) {
    pulled = pull_image(model, *endpoint, service->image, status);
    if (!pulled) {
      // Docker still updates the service; it only cannot pin the image digest.
      const std::string& image = service->image;
      warnings = Json::array(
          {"image " + image +
           " could not be accessed on a registry to record\nits digest. Each "
           "node will access " +
           image +
           " independently,\npossibly leading to different nodes running different\nversions of "
           "the image.\n"});
    }
  }
  force_update_service(model, *endpoint, *service, pulled, status, unix_now());
  reply_portainer_json(call.res, 200, {{"Warnings", warnings}});
}

}  // namespace

void add_image_update_routes(Router& router, SimState& state, const EnginesByEndpoint& engines,
                             Edition edition) {
  auto backed = [&](ImageUpdateRoute route, RouteHandler model_handler) {
    return engines.empty() ? model_handler
                           : engine_backed(state, engines, route, std::move(model_handler));
  };
  if (edition == Edition::kBusiness) {
    router.add("GET", "/api/stacks/([^/]+)/images_status",
               backed(ImageUpdateRoute::kStackStatus, authed(state, stack_image_status)));
    router.add("GET", "/api/docker/([^/]+)/containers/([^/]+)/image_status",
               backed(ImageUpdateRoute::kContainerStatus, authed(state, container_image_status)));
    router.add("GET", "/api/docker/([^/]+)/services/([^/]+)/image_status",
               backed(ImageUpdateRoute::kServiceStatus, authed(state, service_image_status)));
  }
  router.add("POST", "/api/docker/([^/]+)/containers/([^/]+)/recreate",
             backed(ImageUpdateRoute::kRecreate, authed(state, recreate)));
  router.add("PUT", "/api/endpoints/([^/]+)/forceupdateservice",
             backed(ImageUpdateRoute::kForceUpdate, authed(state, force_update)));
}

}  // namespace pctl::sim
