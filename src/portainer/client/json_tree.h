#pragma once

#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// Json::parse(|text|), the same tree and the same exceptions, built with each array and object
/// allocated once at its final size: no vector regrown member by member (which copies every
/// member each time and leaves up to half of the room unused), so a large answer decodes faster
/// and takes less memory.
Json parse_json_tree(std::string_view text);

}  // namespace pctl
