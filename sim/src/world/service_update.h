#pragma once

#include <cstdint>
#include <string>

#include "world/model.h"

namespace pctl::sim {

// Docker's service updates and rollbacks with their UpdateStatus: an update answers once the
// new spec is taken (a new Version.Index, the old spec kept as PreviousSpec, UpdateStatus
// "updating"); the orchestrator replaces the tasks afterwards, and the update ends as the new
// tasks behave ("completed", or "paused" when they fail), which raises the version again.
// Callers hold the state lock.

/// The parts of the service's spec that an update changes.
ServiceSpec spec_of(const Service& service);

/// Updates |service| to |spec|, as above; |spec.behaviour| is what the new tasks do.
void update_service_spec(Model& model, Endpoint& endpoint, Service& service,
                         const ServiceSpec& spec, std::int64_t now);

/// rollback=previous: PreviousSpec becomes the spec again (and the spec the PreviousSpec),
/// UpdateStatus "rollback_started" and later "rollback_completed" (or "rollback_paused" when
/// the old spec's tasks fail too). False with Docker's error when there is no PreviousSpec.
bool roll_back_service(Model& model, Endpoint& endpoint, Service& service, std::int64_t now,
                       std::string& error);

}  // namespace pctl::sim
