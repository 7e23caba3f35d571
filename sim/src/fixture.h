#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fixture_node.h"
#include "model.h"

namespace pctl::sim {

/// Parses fixture text; a syntax error throws FixtureError placed at "line L, column C".
Json parse_fixture_text(std::string_view text);

/// Reads and parses a fixture file; throws FixtureError (an unreadable file has the place "/").
Json read_fixture_file(const std::string& path);

/// Checks a parsed fixture and builds the state it describes, with the workload of every active
/// stack deployed as of |now| (unix seconds). Throws FixtureError naming the place and the
/// reason of the first problem. The format is described in sim/README.md.
Model build_model(const Json& fixture, std::int64_t now);

}  // namespace pctl::sim
