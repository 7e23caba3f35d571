/*
 * Drives a container's fixture behaviour over time. start_behaviour resets its health state and,
 * for a running container of a timed kind, schedules one deferred step on the model. Each step
 * finds the container again by endpoint and id and acts only while behaviour_since_ms still equals
 * the stamp taken at the start, so a later start_behaviour makes pending steps do nothing.
 * Restarting behaviour reschedules itself with the same stamp and keeps looping until it is
 * replaced.
 */
#include "world/health.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace pctl::sim {
namespace {

using Kind = Behaviour::Kind;

// Lookup table for both parse_behaviour_kind and behaviour_kind_name; kSteady has no entry and so
// has no fixture spelling.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kBehaviourNames = {{
    {Kind::kHealthy, "healthy"},
    {Kind::kUnhealthy, "unhealthy"},
    {Kind::kExits, "exits"},
    {Kind::kRestarting, "restarting"},
    {Kind::kNeverHealthy, "never-healthy"},
    {Kind::kNoHealthcheck, "no-healthcheck"},
}};

/// The shortest time between two restarts: Docker's restart back-off starts at 100 ms, and a
/// behaviour without a delay must not set off work without end.
constexpr std::chrono::milliseconds kShortestRestart{100};

// The container is looked up afresh each time because a deferred step may run after the container
// or its endpoint is gone.
Container* behaving_container(Model& model, int endpoint_id, const std::string& id) {
  Endpoint* endpoint = model.endpoint(endpoint_id);
  if (endpoint == nullptr) return nullptr;
  for (Container& c : endpoint->containers) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

/// The next step of |behaviour| for the container |id|, if it is still behaving so since
/// |since_ms| (a stop or start in between ends the behaviour).
void step_later(Model& model, int endpoint_id, const std::string& id, std::int64_t since_ms,
                std::chrono::milliseconds delay) {
  model.after(delay, [endpoint_id, id, since_ms](Model& later) {
    Container* c = behaving_container(later, endpoint_id, id);
    if (c == nullptr || c->behaviour_since_ms != since_ms) return;
    const Behaviour& b = c->behaviour;
    // state_since is kept in Unix seconds, while the behaviour stamp is in milliseconds.
    const std::int64_t now = unix_now_ms() / 1000;
    switch (b.kind) {
      case Kind::kHealthy:
        if (c->state == "running") c->health = "healthy";
        break;
      case Kind::kUnhealthy:
        if (c->state == "running") {
          c->health = "unhealthy";
          c->failing_streak = 3;  // Docker's default retries
        }
        break;
      case Kind::kExits:
        if (c->state != "running") break;
        c->state = "exited";
        c->exit_code = b.exit_code;
        c->state_since = now;
        break;
      case Kind::kRestarting:
        // Each step bumps restart_count and schedules the next one no sooner than 100 ms; for
        // example, a delay of 0 gives a step every 100 ms.
        if (c->state != "running" && c->state != "restarting") break;
        c->state = "restarting";
        c->exit_code = b.exit_code;
        c->state_since = now;
        ++c->restart_count;
        step_later(later, endpoint_id, id, since_ms, std::max(b.delay, kShortestRestart));
        break;
      default:
        break;
    }
  });
}

}  // namespace

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<Kind> parse_behaviour_kind(std::string_view text) {
  for (const auto& [kind, name] : kBehaviourNames) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

std::string_view behaviour_kind_name(Kind kind) {
  for (const auto& [known, name] : kBehaviourNames) {
    if (known == kind) return name;
  }
  return "steady";
}

bool behaviour_has_healthcheck(const Behaviour& behaviour, bool had_one) {
  switch (behaviour.kind) {
    case Kind::kHealthy:
    case Kind::kUnhealthy:
    case Kind::kNeverHealthy:
      return true;
    case Kind::kNoHealthcheck:
      return false;
    default:
      return had_one;
  }
}

void start_behaviour(Model& model, int endpoint_id, Container& container,
                     const Behaviour& behaviour) {
  container.behaviour = behaviour;
  container.behaviour_since_ms = unix_now_ms();
  container.healthcheck = behaviour_has_healthcheck(behaviour, container.healthcheck);
  container.failing_streak = 0;
  container.restart_count = 0;
  if (!container.healthcheck) {
    container.health.clear();
  } else {
    // A steady container with a HEALTHCHECK is healthy at once; the other kinds show "starting"
    // first.
    container.health = behaviour.kind == Kind::kSteady ? "healthy" : "starting";
  }
  // A stopped container gets its behaviour recorded but nothing scheduled; never-healthy and
  // no-healthcheck schedule nothing either, so a never-healthy container stays "starting".
  if (container.state != "running") return;
  switch (behaviour.kind) {
    case Kind::kHealthy:
    case Kind::kUnhealthy:
    case Kind::kExits:
    case Kind::kRestarting:
      step_later(model, endpoint_id, container.id, container.behaviour_since_ms, behaviour.delay);
      break;
    default:
      break;
  }
}

Behaviour behaviour_after_update(const Container& replaced, const std::string& new_image_id) {
  const bool back_to_first = !replaced.first_image_id.empty() &&
                             new_image_id == replaced.first_image_id &&
                             replaced.image_id != replaced.first_image_id;
  // Example: a container first ran image A, now runs B, and the update brings A back; it gets the
  // default Behaviour, not after_update. A container without an after_update also gets the
  // default.
  if (back_to_first || !replaced.after_update) return Behaviour{};
  return *replaced.after_update;
}

std::string health_suffix(const Container& container) {
  // A stopped or exited container shows no health text even if a health value remains.
  if (container.health.empty() || container.state != "running") return "";
  if (container.health == "starting") return " (health: starting)";
  return " (" + container.health + ")";
}

}  // namespace pctl::sim
