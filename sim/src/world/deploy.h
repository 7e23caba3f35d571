#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "world/model.h"

namespace pctl::sim {

// What Docker does for Portainer: bring a stack's workload up (docker compose up / docker stack
// deploy), take it down, recreate containers and force-update services. Callers hold the state
// lock.

/// The status of |image| against its registry: the fixture's image table, else updated.
ImageStatus registry_status(const Model& model, const std::string& image);

/// The status a new container or service of |service| gets on |endpoint|: the service's own
/// override, else what a pull on this host left, else the registry table.
ImageStatus initial_image_status(const Model& model, const Endpoint& endpoint,
                                 const StackService& service);

/// "sha256:..." of the image as present on a host with this status.
std::string image_id_for(const std::string& image, ImageStatus status);

/// A new container (running, created now).
Container make_container(Model& model, std::string name, std::string image, Labels labels,
                         std::int64_t now);

/// Brings up the stack's services on |endpoint|: compose containers named
/// "{stack}-{service}-{n}" with compose labels, or Swarm services "{stack}_{service}" with one
/// task container "{stack}_{service}.{slot}.{task id}" per replica.
void deploy_stack(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now);

/// Deploys an already deployed stack again with its current services: compose containers are
/// recreated at once (new ids); Swarm services are updated in place (same ids, a new version)
/// and the orchestrator replaces their tasks after the answer.
void redeploy_stack(Model& model, Endpoint& endpoint, Stack& stack, std::int64_t now);

/// Removes what a deploy brought up: containers of the compose project or of the Swarm
/// namespace, and the namespace's services.
void remove_stack_workload(Endpoint& endpoint, const Stack& stack);

/// Portainer's look at Docker before it creates or starts a stack: true when containers carry
/// the compose project label |name|, or, in |swarm_mode|, services carry the stack namespace
/// label |name| (names compared ignoring case).
bool docker_knows_stack(const Endpoint& endpoint, std::string_view name, bool swarm_mode);

/// The containers of a compose stack (by project label) or the services of a Swarm stack.
std::vector<const Container*> compose_containers(const Endpoint& endpoint, std::string_view name);
std::vector<const Service*> swarm_services(const Endpoint& endpoint, std::string_view name);

/// Pulls |image| on |endpoint|. False when the registry fails (nothing changes); otherwise the
/// host now holds the registry's image and |status| is its new status.
bool pull_image(const Model& model, Endpoint& endpoint, const std::string& image,
                ImageStatus& status);

/// Replaces |container| by a new one with the same name and configuration (new id), running
/// |image| (the freshly pulled one, or what its reference names on the host). The new container
/// is running and behaves as behaviour_after_update says; the old image stays on the host.
void recreate_container(Model& model, Endpoint& endpoint, Container& container,
                        const LocalImage& image, std::int64_t now);

/// A forced service update: a new version at once, new tasks (new task containers) from the
/// orchestrator afterwards; with |pulled| the new tasks run the freshly pulled image of
/// |status|.
void force_update_service(Model& model, Endpoint& endpoint, Service& service, bool pulled,
                          ImageStatus status, std::int64_t now);

/// The stack a container or service name belongs to, by its labels; empty when none.
std::string stack_label_of(const Labels& labels);

}  // namespace pctl::sim
