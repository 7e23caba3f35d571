#pragma once

#include <string>

#include "world/model.h"

namespace pctl::sim {

/// A container as the Docker Engine finds one: by full id, by name (with or without the leading
/// "/"), or by an id prefix that fits one container only. nullptr when none.
Container* find_container(Endpoint& endpoint, const std::string& reference);

/// A service by id, by name, or by an id prefix that fits one service only.
Service* find_service(Endpoint& endpoint, const std::string& reference);

/// Go's strconv.ParseBool-free reading of Docker's boolean query values: "", "0", "no",
/// "false" and "none" (any case) are false, everything else true.
bool docker_bool(const std::string& value);

}  // namespace pctl::sim
