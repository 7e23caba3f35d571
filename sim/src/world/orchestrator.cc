/*
 * Keeps Swarm task containers in step with their service. converge_service walks slots 1 to
 * replicas. In each slot without a live task of the current version it stops the live tasks,
 * appends a new one made by make_task_container and trims the slot's stopped history.
 * converge_later queues the same pass through Model::after and looks the endpoint and service up
 * again by id when it runs. Tasks are tied to a service by their slot number and the service-id
 * label that task_service_id reads.
 */
#include "world/orchestrator.h"

#include <algorithm>
#include <utility>

#include "world/deploy.h"
#include "world/health.h"
#include "world/state.h"

namespace pctl::sim {
namespace {

// Paused and restarting tasks still hold their slot; only other states (exited, created, dead)
// count as stopped history.
bool task_alive(const Container& container) {
  return container.state == "running" || container.state == "paused" ||
         container.state == "restarting";
}

// Both must match, since tasks of different services share slot numbers.
bool task_in_slot(const Container& container, const Service& service, int slot) {
  return container.task_slot == slot && task_service_id(container) == service.id;
}

/// Removes the oldest stopped tasks of the slot beyond the history limit (the endpoint's
/// containers run oldest first).
void trim_task_history(Endpoint& endpoint, const Service& service, int slot) {
  // Counts all the slot's tasks, alive or not. erase_if then visits oldest first, dropping stopped
  // tasks until the count reaches the limit: with 7 tasks and a limit of 5, the two oldest stopped
  // ones go.
  std::size_t tasks =
      std::count_if(endpoint.containers.begin(), endpoint.containers.end(),
                    [&](const Container& c) { return task_in_slot(c, service, slot); });
  std::erase_if(endpoint.containers, [&](const Container& c) {
    // Live tasks are never removed, so a slot can stay above the limit when too few stopped tasks
    // exist.
    if (tasks <= kTaskHistoryPerSlot || !task_in_slot(c, service, slot) || task_alive(c)) {
      return false;
    }
    --tasks;
    return true;
  });
}

}  // namespace

Container make_task_container(Model& model, const Endpoint& endpoint, const Service& service,
                              int slot, std::int64_t now) {
  // The id appears both in the name and in the task.id label, which newest_task in the service
  // update code reads back.
  const std::string task_id = model.ids.swarm_id();
  const std::string task_name = service.name + "." + std::to_string(slot) + "." + task_id;
  const auto stack = service.labels.find(kStackNamespaceLabel);
  Labels labels = {{kStackNamespaceLabel, stack == service.labels.end() ? "" : stack->second},
                   {"com.docker.swarm.node.id", endpoint.swarm ? endpoint.swarm->node_id : ""},
                   {kServiceIdLabel, service.id},
                   {"com.docker.swarm.service.name", service.name},
                   {"com.docker.swarm.task", ""},
                   {"com.docker.swarm.task.id", task_id},
                   {"com.docker.swarm.task.name", task_name}};
  // The reference pins the digest, e.g. "nginx:latest@sha256:...".
  Container container = make_container(model, task_name, service.image + "@" + service.image_digest,
                                       std::move(labels), now);
  container.image_status = service.image_status;
  container.image_id = image_id_for(service.image, service.image_status);
  container.stack_id = service.stack_id;
  container.stack_service = service.stack_service;
  container.task_slot = slot;
  // Recording the version lets a later converge_service see this task as outdated once the service
  // version rises.
  container.task_service_version = service.version;
  container.healthcheck = service.healthcheck;
  // The task starts with the service's behaviour at the time convergence runs, which begin() in
  // the service update code has already set from the new spec.
  start_behaviour(model, endpoint.id, container, service.behaviour);
  return container;
}

void converge_service(Model& model, Endpoint& endpoint, const Service& service, std::int64_t now) {
  for (int slot = 1; slot <= service.replicas; ++slot) {
    // A live task of an older version does not settle the slot; it still gets replaced.
    const bool current = std::any_of(endpoint.containers.begin(), endpoint.containers.end(),
                                     [&](const Container& c) {
                                       return task_in_slot(c, service, slot) && task_alive(c) &&
                                              c.task_service_version == service.version;
                                     });
    if (current) continue;
    // Every live task of the slot stops, not only one.
    for (Container& c : endpoint.containers) {
      if (!task_in_slot(c, service, slot) || !task_alive(c)) continue;
      c.state = "exited";
      c.exit_code = 0;
      c.state_since = now;
    }
    // Appended last so it is the endpoint's newest, which the history trim and newest_task rely
    // on.
    endpoint.containers.push_back(make_task_container(model, endpoint, service, slot, now));
    trim_task_history(endpoint, service, slot);
  }
}

void converge_later(Model& model, int endpoint_id, const std::string& service_id) {
  // Captures ids rather than pointers, because the endpoint and service vectors can change before
  // the work runs. If either is gone by then, nothing happens.
  model.after(kTaskReplacementDelay, [endpoint_id, service_id](Model& later) {
    Endpoint* endpoint = later.endpoint(endpoint_id);
    if (endpoint == nullptr) return;
    for (const Service& service : endpoint->services) {
      if (service.id == service_id) {
        converge_service(later, *endpoint, service, unix_now());
        return;
      }
    }
  });
}

std::string task_service_id(const Container& container) {
  // Slot 0 marks a non-task container, so a lone container carrying a service-id label still
  // yields "".
  if (container.task_slot == 0) return "";
  auto it = container.labels.find(kServiceIdLabel);
  return it == container.labels.end() ? "" : it->second;
}

}  // namespace pctl::sim
