#pragma once

#include <cstdint>

#include "world/model.h"

namespace pctl::sim {

// The Docker Engine's JSON shapes (API 1.4x), as Portainer passes them on.

/// An entry of GET /containers/json.
Json container_summary_json(const Container& container, std::int64_t now);
/// GET /containers/{id}/json, also the answer of Portainer's recreate.
Json container_inspect_json(const Container& container, std::int64_t now);
/// An entry of GET /services.
Json service_json(const Service& service);
/// An entry of GET /secrets (the data itself is never shown).
/// A Swarm task (GET /tasks) of |service|, from its task container; |desired_running| for the
/// newest task of its slot.
Json task_json(const Container& c, const Service& service, bool desired_running,
               std::uint64_t version);
Json secret_json(const Secret& secret);
/// GET /info: Swarm.Cluster only on an active manager.
Json info_json(const Endpoint& endpoint);

/// The texts of Docker's 503 for Swarm calls on a node that cannot serve them.
extern const char* const kNotSwarmManager;
extern const char* const kSwarmWorker;
/// The message of a Swarm call on this endpoint's node, or nullptr when it is a manager.
const char* swarm_refusal(const Endpoint& endpoint);

/// What Portainer's Docker client says when the endpoint's host cannot be reached.
std::string unreachable_error(const Endpoint& endpoint);

}  // namespace pctl::sim
