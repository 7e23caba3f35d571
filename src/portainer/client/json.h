#pragma once

#include <nlohmann/json.hpp>

namespace pctl {

/// JSON as the servers send it, with object members kept in their order.
using Json = nlohmann::ordered_json;

}  // namespace pctl
