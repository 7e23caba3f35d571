#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "world/model.h"

namespace pctl::sim {

// What a container does once it runs: its health check's verdicts, an exit, restarts, as a
// fixture's Behaviour says. The changes come after the answer that made the container, through
// the model's deferred work. Callers hold the state lock.

/// Unix milliseconds now.
std::int64_t unix_now_ms();

/// The fixture spelling: healthy, unhealthy, exits, restarting, never-healthy, no-healthcheck;
/// nullopt for another word.
std::optional<Behaviour::Kind> parse_behaviour_kind(std::string_view text);
std::string_view behaviour_kind_name(Behaviour::Kind kind);

/// True when a container behaving so has a HEALTHCHECK (|had_one|: the container it replaces
/// had one, which the kinds that do not say inherit).
bool behaviour_has_healthcheck(const Behaviour& behaviour, bool had_one);

/// Sets |container|, on |endpoint_id|, off behaving as |behaviour| from now: its health starts
/// ("starting" with a HEALTHCHECK), and what comes later (healthy, unhealthy, the exit, the
/// restarts) is set off on the model.
void start_behaviour(Model& model, int endpoint_id, Container& container,
                     const Behaviour& behaviour);

/// What a container that an update made does: the fixture's after_update, except for one
/// that runs again the image its first container ran after another one (a rollback), which
/// behaves as that first container did.
Behaviour behaviour_after_update(const Container& replaced, const std::string& new_image_id);

/// Health.Status as the list's Status text shows it: " (healthy)", " (health: starting)",
/// " (unhealthy)", or "".
std::string health_suffix(const Container& container);

}  // namespace pctl::sim
