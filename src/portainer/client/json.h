#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pctl {

/// JSON as the servers send it, with object members kept in their order.
using Json = nlohmann::ordered_json;

/// |value| on one line with no blank between tokens, non-ASCII kept as UTF-8 and each invalid
/// UTF-8 sequence in a string written as U+FFFD: how request bodies are sent and answers quoted.
inline std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pctl
