#pragma once

#include <string_view>
#include <vector>

#include "world/model.h"

namespace pctl::sim {

/// The services of a compose file, read just far enough to know what a deploy brings up: each
/// key under the top-level "services:" with its "image:" (a service without one gets the image
/// compose would build, "{project}-{service}") and its "replicas:". Not a YAML parser: anchors,
/// flow style and the like are not understood. Empty when no service is found.
std::vector<StackService> services_from_compose(std::string_view text, std::string_view project);

}  // namespace pctl::sim
