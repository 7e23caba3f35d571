/*
 * Drives a Swarm service through an update or rollback in two delayed steps. begin swaps the spec,
 * keeps the old one in previous_spec, raises version and update_generation, sets UpdateStatus,
 * then schedules task convergence and settle_later. The settle work later sets the final
 * UpdateStatus, either from a fixture-given state or from how the current spec's tasks behave, and
 * raises the version again. Checking the generation lets a settle that outlived a newer update or
 * rollback do nothing.
 */
#include "world/service_update.h"

#include "world/orchestrator.h"
#include "world/state.h"

namespace pctl::sim {
namespace {

using Kind = Behaviour::Kind;

// kNeverHealthy is not counted here; settle_later returns early for it. kSteady, kHealthy and
// kNoHealthcheck lead to "completed".
bool tasks_fail(const Behaviour& behaviour) {
  return behaviour.kind == Kind::kUnhealthy || behaviour.kind == Kind::kExits ||
         behaviour.kind == Kind::kRestarting;
}

// Copies exactly the five fields spec_of reads, so apply(s, spec_of(s)) leaves the service
// unchanged.
void apply(Service& service, const ServiceSpec& spec) {
  service.image = spec.image;
  service.image_digest = spec.image_digest;
  service.image_status = spec.image_status;
  service.force_update = spec.force_update;
  service.behaviour = spec.behaviour;
}

/// The id of the service's newest task, which a paused update names.
std::string newest_task(const Endpoint& endpoint, const Service& service) {
  // Searches from the back because converge_service appends the newest task last. Returns "" when
  // the service has no task, and the paused message then ends in "task ".
  for (auto c = endpoint.containers.rbegin(); c != endpoint.containers.rend(); ++c) {
    if (task_service_id(*c) != service.id) continue;
    auto id = c->labels.find("com.docker.swarm.task.id");
    if (id != c->labels.end()) return id->second;
  }
  return "";
}

Service* service_by_id(Model& model, int endpoint_id, const std::string& id) {
  Endpoint* endpoint = model.endpoint(endpoint_id);
  if (endpoint == nullptr) return nullptr;
  for (Service& s : endpoint->services) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

/// Ends the update (or rollback) numbered |generation| once its tasks have shown how they
/// behave: the tasks start kTaskReplacementDelay after the answer, and the behaviour's delay
/// after that their fate is known.
void settle_later(Model& model, int endpoint_id, const Service& service, bool rollback) {
  const Behaviour& behaviour = service.behaviour;
  // Without a fixture state, a never-healthy spec leaves UpdateStatus at its begin state, e.g.
  // "updating", and the version is not raised again.
  if (behaviour.kind == Kind::kNeverHealthy && behaviour.update_state.empty()) return;
  // E.g. a behaviour delay of 1000 ms settles 1000 + 2 × 200 = 1400 ms after the answer.
  const auto delay = behaviour.delay + 2 * kTaskReplacementDelay;
  model.after(delay, [endpoint_id, id = service.id, generation = service.update_generation,
                      rollback](Model& later) {
    Service* s = service_by_id(later, endpoint_id, id);
    // A changed generation means a newer update or rollback began, and that one settles instead.
    if (s == nullptr || s->update_generation != generation || !s->update_status) return;
    // service_by_id has just found the service on this endpoint, so the endpoint exists.
    Endpoint& endpoint = *later.endpoint(endpoint_id);
    const Behaviour& b = s->behaviour;
    const std::int64_t now = unix_now();
    UpdateStatus& status = *s->update_status;
    const std::string task = newest_task(endpoint, *s);
    if (!b.update_state.empty()) {
      status.state = b.update_state;
      status.message = b.update_message;
      // A fixture-given "rollback_completed" swaps the specs as a manual rollback does and
      // reconverges the tasks; the version bump below still applies.
      if (status.state == "rollback_completed" && s->previous_spec) {
        // The update's failure action rolled it back: the old spec runs again.
        const ServiceSpec back = *s->previous_spec;
        s->previous_spec = spec_of(*s);
        apply(*s, back);
        converge_later(later, endpoint_id, s->id);
      }
    } else if (tasks_fail(b)) {
      status.state = rollback ? "rollback_paused" : "paused";
      status.message = std::string(rollback ? "rollback" : "update") +
                       " paused due to failure or early termination of task " + task;
    } else {
      status.state = rollback ? "rollback_completed" : "completed";
      status.message = rollback ? "rollback completed" : "update completed";
    }
    // Only finished states get a completion time; paused ones keep 0.
    if (status.state == "completed" || status.state == "rollback_completed") {
      status.completed = now;
    }
    // Raised whatever the outcome, as the second bump of an update.
    ++s->version;
    s->updated = now;
  });
}

void begin(Model& model, Endpoint& endpoint, Service& service, const ServiceSpec& spec,
           std::int64_t now, const char* state, const char* message, bool rollback) {
  // Saved before apply, so a rollback swaps the two specs, and two rollbacks in a row bring back
  // the update's spec.
  service.previous_spec = spec_of(service);
  apply(service, spec);
  ++service.version;
  // settle_later captures the generation after this increment, so older pending settles see a
  // mismatch.
  ++service.update_generation;
  service.updated = now;
  service.update_status = UpdateStatus{state, message, now, 0};
  converge_later(model, endpoint.id, service.id);
  settle_later(model, endpoint.id, service, rollback);
}

}  // namespace

ServiceSpec spec_of(const Service& service) {
  return {service.image, service.image_digest, service.image_status, service.force_update,
          service.behaviour};
}

void update_service_spec(Model& model, Endpoint& endpoint, Service& service,
                         const ServiceSpec& spec, std::int64_t now) {
  begin(model, endpoint, service, spec, now, "updating", "update in progress", false);
}

bool roll_back_service(Model& model, Endpoint& endpoint, Service& service, std::int64_t now,
                       std::string& error) {
  if (!service.previous_spec) {
    error = "rpc error: code = FailedPrecondition desc = service " + service.id +
            " does not have a previous spec";
    return false;
  }
  // Copied first because begin overwrites previous_spec with spec_of before applying.
  const ServiceSpec back = *service.previous_spec;
  begin(model, endpoint, service, back, now, "rollback_started", "manually requested rollback",
        true);
  return true;
}

}  // namespace pctl::sim
