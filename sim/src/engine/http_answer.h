#pragma once

#include <string>

#include "engine/engine_client.h"

namespace pctl::sim {

/// Reads a whole HTTP/1.1 answer received on a connection the server closed after it: the status
/// line, the headers, and a body sent with Content-Length, chunked, or up to the end. An answer
/// to HEAD, and a 1xx, 204 or 304, has no body whatever its headers say.
EngineAnswer parse_http_answer(const std::string& received, bool head_request);

}  // namespace pctl::sim
