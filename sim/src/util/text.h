#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pctl::sim {

std::string to_lower(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);

/// Portainer's stack name normalisation: lower case, then every character outside [-_a-z0-9]
/// removed.
std::string normalize_stack_name(std::string_view name);

/// "2024-10-20T10:00:00Z" for unix seconds: Go's RFC 3339 with nanoseconds, which drops a zero
/// fraction (Docker's and Swarm's time format).
std::string rfc3339_nanos(std::int64_t unix_seconds);

/// Docker's human duration ("Less than a second", "About a minute", "2 hours", ...).
std::string human_duration(std::int64_t seconds);

}  // namespace pctl::sim
