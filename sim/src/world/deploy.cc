/*
 * Turns the model's stack definitions into the containers and services an endpoint shows, and
 * models what later deploys, pulls and updates do to them. Compose stacks become labelled
 * containers. Swarm stacks become services whose tasks start directly, or on redeploy are left to
 * the orchestrator. Image status comes from the definition, then the endpoint's local images, then
 * the registry map. Image ids and digests are derived from image and status, so a status change
 * shows as a new id. Updates write the new status back to the stack definition so a later redeploy
 * keeps it.
 */
#include "world/deploy.h"

#include <algorithm>
#include <cctype>

#include "world/health.h"
#include "world/image_digests.h"
#include "world/images.h"
#include "world/orchestrator.h"
#include "world/service_update.h"

namespace pctl::sim {
namespace {

constexpr const char* kProjectLabel = "com.docker.compose.project";

// ASCII case-insensitive, so stack names in labels match whatever their case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool labelled(const Labels& labels, const char* key, std::string_view name) {
  auto it = labels.find(key);
  return it != labels.end() && same_name(it->second, name);
}

// Null when the stack or the service is gone, in which case callers skip the write-back.
StackService* definition_of(Model& model, int stack_id, const std::string& service) {
  Stack* stack = model.stack(stack_id);
  if (stack == nullptr) return nullptr;
  for (StackService& def : stack->services) {
    if (def.name == service) return &def;
  }
  return nullptr;
}

// Slots run from 1, so a service with 0 replicas starts no task.
void start_tasks(Model& model, Endpoint& endpoint, const Service& service, std::int64_t now) {
  for (int slot = 1; slot <= service.replicas; ++slot) {
    endpoint.containers.push_back(make_task_container(model, endpoint, service, slot, now));
  }
}

// The project directory is keyed by stack id. A definition with 0 or fewer replicas still gets one
// container, numbered 1.
void deploy_compose(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now) {
  const std::string project_dir = "/data/compose/" + std::to_string(stack.id);
  const std::string config_hash = stable_hex("config:" + stack.name);
  for (const StackService& def : stack.services) {
    for (int n = 1; n <= std::max(def.replicas, 1); ++n) {
      const ImageStatus status = initial_image_status(model, endpoint, def);
      Labels labels = {
          {"com.docker.compose.config-hash", config_hash},
          {"com.docker.compose.container-number", std::to_string(n)},
          {"com.docker.compose.depends_on", ""},
          {"com.docker.compose.image", image_id_for(def.image, status)},
          {"com.docker.compose.oneoff", "False"},
          {kProjectLabel, stack.name},
          {"com.docker.compose.project.config_files", project_dir + "/" + stack.entry_point},
          {"com.docker.compose.project.working_dir", project_dir},
          {"com.docker.compose.service", def.name},
          {"com.docker.compose.version", "2.29.7"}};
      labels.insert(def.labels.begin(), def.labels.end());
      Container container =
          make_container(model, stack.name + "-" + def.name + "-" + std::to_string(n), def.image,
                         std::move(labels), now);
      // A fixture-given container id applies only to the first replica, which keeps the later
      // replicas' ids distinct.
      if (n == 1 && !def.container_id.empty()) container.id = def.container_id;
      container.image_status = status;
      container.image_id = image_id_for(def.image, status);
      container.state = def.state;
      container.stack_id = stack.id;
      container.stack_service = def.name;
      container.healthcheck = def.healthcheck;
      // Health starts as "healthy" only for a running container with a healthcheck; otherwise it
      // is empty.
      container.health = def.healthcheck && def.state == "running" ? "healthy" : "";
      container.after_update = def.after_update;
      container.first_image_id = container.image_id;
      endpoint.containers.push_back(std::move(container));
    }
  }
}

Service make_stack_service(Model& model, const Endpoint& endpoint, const Stack& stack,
                           const StackService& def, std::int64_t now) {
  Service service;
  service.id = def.service_id.empty() ? model.ids.swarm_id() : def.service_id;
  service.name = stack.name + "_" + def.name;
  service.image = def.image;
  service.image_status = initial_image_status(model, endpoint, def);
  service.image_digest = digest_for(def.image, service.image_status);
  service.replicas = def.replicas;
  service.created = now;
  service.updated = now;
  service.labels = {{"com.docker.stack.image", def.image}, {kStackNamespaceLabel, stack.name}};
  service.labels.insert(def.labels.begin(), def.labels.end());
  service.stack_id = stack.id;
  service.stack_service = def.name;
  service.after_update = def.after_update;
  service.healthcheck = def.healthcheck;
  return service;
}

// Tasks start at once here, unlike redeploy_swarm, which leaves them to the orchestrator.
void deploy_swarm(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now) {
  for (const StackService& def : stack.services) {
    Service service = make_stack_service(model, endpoint, stack, def, now);
    start_tasks(model, endpoint, service, now);
    endpoint.services.push_back(std::move(service));
  }
}

/// docker stack deploy over a deployed stack: each service is updated in place (same id, a new
/// version, the image as now resolved) and the orchestrator replaces its tasks afterwards; a
/// service missing from the host is created, its tasks started by the orchestrator too.
void redeploy_swarm(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now) {
  for (const StackService& def : stack.services) {
    const std::string name = stack.name + "_" + def.name;
    // Matched by full service name and, ignoring case, by the stack namespace label.
    auto found =
        std::find_if(endpoint.services.begin(), endpoint.services.end(), [&](const Service& s) {
          return s.name == name && labelled(s.labels, kStackNamespaceLabel, stack.name);
        });
    if (found == endpoint.services.end()) {
      endpoint.services.push_back(make_stack_service(model, endpoint, stack, def, now));
      // Re-fetched after push_back, which may reallocate the vector and invalidate the iterator.
      found = std::prev(endpoint.services.end());
    } else {
      ++found->version;
      found->updated = now;
      found->image = def.image;
      found->image_status = initial_image_status(model, endpoint, def);
      found->image_digest = digest_for(def.image, found->image_status);
      found->labels["com.docker.stack.image"] = def.image;
    }
    // Runs for created and updated services alike; nothing here touches their tasks.
    converge_later(model, endpoint.id, found->id);
  }
}

}  // namespace

// An image absent from the registry map counts as up to date.
ImageStatus registry_status(const Model& model, const std::string& image) {
  auto it = model.images.find(image);
  return it == model.images.end() ? ImageStatus::kUpdated : it->second;
}

// Precedence is the definition's own status, then the endpoint's pulled copy, then the registry.
ImageStatus initial_image_status(const Model& model, const Endpoint& endpoint,
                                 const StackService& service) {
  if (service.image_status) return *service.image_status;
  auto local = endpoint.local_images.find(service.image);
  if (local != endpoint.local_images.end()) return local->second;
  return registry_status(model, service.image);
}

// The id depends on both image and status, so a pull that changes the status gives a different
// image id.
std::string image_id_for(const std::string& image, ImageStatus status) {
  return "sha256:" + stable_hex("image:" + image + ":" + std::string(image_status_name(status)));
}

// The image id assumes an up-to-date image; deploy_compose overwrites it with the resolved status.
Container make_container(Model& model, std::string name, std::string image, Labels labels,
                         std::int64_t now) {
  Container container;
  container.id = model.ids.hex64();
  container.name = std::move(name);
  container.image = std::move(image);
  container.image_id = image_id_for(container.image, ImageStatus::kUpdated);
  container.labels = std::move(labels);
  container.created = now;
  container.state_since = now;
  return container;
}

void deploy_stack(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now) {
  if (stack.type == StackType::kSwarm) {
    deploy_swarm(model, endpoint, stack, now);
  } else {
    deploy_compose(model, endpoint, stack, now);
  }
}

// Compose containers are replaced and get new ids, whereas Swarm services keep their ids and bump
// their version.
void redeploy_stack(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now) {
  if (stack.type == StackType::kSwarm) {
    redeploy_swarm(model, endpoint, stack, now);
  } else {
    // docker compose up recreates the containers of a changed configuration.
    remove_stack_workload(endpoint, stack);
    deploy_compose(model, endpoint, stack, now);
  }
}

void remove_stack_workload(Endpoint& endpoint, const Stack& stack) {
  // Containers are matched by the label of the stack's type, while services are always matched by
  // the namespace label.
  const char* label = stack.type == StackType::kSwarm ? kStackNamespaceLabel : kProjectLabel;
  std::erase_if(endpoint.containers,
                [&](const Container& c) { return labelled(c.labels, label, stack.name); });
  std::erase_if(endpoint.services, [&](const Service& s) {
    return labelled(s.labels, kStackNamespaceLabel, stack.name);
  });
}

// Services count only in swarm mode, but containers with the project label always count.
bool docker_knows_stack(const Endpoint& endpoint, std::string_view name, bool swarm_mode) {
  auto container_match = [&](const Container& c) {
    return labelled(c.labels, kProjectLabel, name);
  };
  auto service_match = [&](const Service& s) {
    return labelled(s.labels, kStackNamespaceLabel, name);
  };
  return std::any_of(endpoint.containers.begin(), endpoint.containers.end(), container_match) ||
         (swarm_mode &&
          std::any_of(endpoint.services.begin(), endpoint.services.end(), service_match));
}

// This compares labels exactly, case included, unlike labelled().
std::vector<const Container*> compose_containers(const Endpoint& endpoint, std::string_view name) {
  std::vector<const Container*> list;
  for (const Container& c : endpoint.containers) {
    auto it = c.labels.find(kProjectLabel);
    if (it != c.labels.end() && it->second == name) list.push_back(&c);
  }
  return list;
}

std::vector<const Service*> swarm_services(const Endpoint& endpoint, std::string_view name) {
  std::vector<const Service*> list;
  for (const Service& s : endpoint.services) {
    auto it = s.labels.find(kStackNamespaceLabel);
    if (it != s.labels.end() && it->second == name) list.push_back(&s);
  }
  return list;
}

// When the registry status fails, returns false and leaves |status|, the local images and the tags
// untouched. Otherwise the post-pull status is recorded by image and by its normalized reference.
bool pull_image(const Model& model, Endpoint& endpoint, const std::string& image,
                ImageStatus& status) {
  const ImageStatus registry = registry_status(model, image);
  if (registry_fails(registry)) return false;
  status = status_after_pull(registry);
  endpoint.local_images[image] = status;
  endpoint.image_tags[normalized_reference(image)] = {image_id_for(image, status), status, image};
  return true;
}

void recreate_container(Model& model, Endpoint& endpoint, Container& container,
                        const LocalImage& image, std::int64_t now) {
  // Must run before the id and image fields change, so that keep_image and behaviour_after_update
  // get the container as it was.
  keep_image(endpoint, container);
  const Behaviour behaviour = behaviour_after_update(container, image.id);
  container.id = model.ids.hex64();
  container.created = now;
  container.state_since = now;
  container.exit_code = 0;
  container.state = "running";  // the server always starts the new container
  // The image fields and the definition change only when the id or status differs, so a recreate
  // on the same image leaves the stack definition as it was.
  if (image.id != container.image_id || image.status != container.image_status) {
    container.image_status = image.status;
    container.image_id = image.id;
    if (StackService* def = definition_of(model, container.stack_id, container.stack_service)) {
      def->image_status = image.status;
    }
  }
  start_behaviour(model, endpoint.id, container, behaviour);
}

void force_update_service(Model& model, Endpoint& endpoint, Service& service, bool pulled,
                          ImageStatus status, std::int64_t now) {
  // Incrementing force_update makes the spec differ even when nothing else changes. Status and
  // digest change only after a successful pull.
  ServiceSpec spec = spec_of(service);
  ++spec.force_update;
  if (pulled) {
    spec.image_status = status;
    spec.image_digest = digest_for(service.image, status);
    if (StackService* def = definition_of(model, service.stack_id, service.stack_service)) {
      def->image_status = status;
    }
  }
  // A service without after_update gets a default Behaviour.
  spec.behaviour = service.after_update.value_or(Behaviour{});
  update_service_spec(model, endpoint, service, spec, now);
}

// The compose project label wins when both are present; the result is empty when neither is.
std::string stack_label_of(const Labels& labels) {
  for (const char* key : {kProjectLabel, kStackNamespaceLabel}) {
    auto it = labels.find(key);
    if (it != labels.end()) return it->second;
  }
  return "";
}

}  // namespace pctl::sim
