#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "world/model.h"

namespace pctl::sim {

// The Swarm orchestrator of a manager endpoint: it keeps one running task in every slot of a
// replicated service, started for the service's current version. Docker answers an update as
// soon as it has taken the new service definition; the tasks are replaced afterwards, and the
// replaced ones stay behind, stopped, as the task history. Callers hold the state lock.

inline constexpr const char* kStackNamespaceLabel = "com.docker.stack.namespace";
inline constexpr const char* kServiceIdLabel = "com.docker.swarm.service.id";

/// How long after a change the orchestrator has replaced the tasks.
inline constexpr std::chrono::milliseconds kTaskReplacementDelay{200};

/// Tasks kept per slot, the running one among them (swarmkit's task history limit).
inline constexpr std::size_t kTaskHistoryPerSlot = 5;

/// A new running task container of |service| in |slot|, "{service}.{slot}.{task id}" with the
/// Swarm labels, started for the service's current version.
Container make_task_container(Model& model, const Endpoint& endpoint, const Service& service,
                              int slot, std::int64_t now);

/// What the orchestrator does for |service|: in every slot without a running task of the
/// current version, the old task's container stops (exited, code 0) and a new task container
/// starts, the newest of the endpoint; a slot keeps its kTaskHistoryPerSlot newest tasks and
/// older stopped ones are removed with their containers.
void converge_service(Model& model, Endpoint& endpoint, const Service& service, std::int64_t now);

/// Has the orchestrator converge the service |service_id| of the endpoint kTaskReplacementDelay
/// from now; a service gone by then is left alone.
void converge_later(Model& model, int endpoint_id, const std::string& service_id);

/// The id of the service whose task |container| runs; empty for other containers.
std::string task_service_id(const Container& container);

}  // namespace pctl::sim
