#pragma once

#include <optional>
#include <string>

#include "engine/engine_client.h"
#include "server/router.h"
#include "world/state.h"

namespace pctl::sim {

/// True for Portainer's proxy route of a secret creation:
/// POST /api/endpoints/{id}/docker[/v1.xx]/secrets/create.
bool is_secret_creation(const std::string& method, const std::string& path);

/// The new secret's id when the engine created it (201 with {"ID": ...}), else nothing.
std::optional<std::string> created_secret_id(const EngineAnswer& answer);

/// What Portainer answers for a secret the engine created: Docker's {"ID"} with the resource
/// control Portainer made for it (type 5, owned by the creating user), status 200.
nlohmann::ordered_json secret_creation_answer(const std::string& secret_id, int resource_control_id,
                                              int user_id);

/// Passes a secret creation to |engine| and rewrites a success as Portainer's proxy does
/// (its resource control takes the model's next id); refusals pass unchanged.
void forward_secret_creation(Call& call, const EngineClient& engine, SimState& state, int user_id);

}  // namespace pctl::sim
