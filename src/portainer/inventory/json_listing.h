#pragma once

#include <string>

#include "portainer/client/json.h"

namespace pctl {

/// |document| as one line of JSON for standard output, ending with a line feed. Every character
/// outside printable ASCII is written as a \u escape, so server text cannot reach the terminal as
/// control characters; bytes that are not UTF-8 become U+FFFD.
std::string listing_json(const Json& document);

}  // namespace pctl
