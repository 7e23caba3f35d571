#pragma once

#include <optional>

namespace pctl {

class Env;

/// The setting that shortens every request's time-out, in seconds.
inline constexpr const char* kTimeoutLimitSetting = "PORTAINERCTL_MAX_TIMEOUT";
inline constexpr int kMaxTimeoutLimitSeconds = 3600;

/// The longest any request may wait for data: PORTAINERCTL_MAX_TIMEOUT (a whole number of
/// seconds from 1 to 3600), or none when it is unset or empty, so each request keeps its own
/// time-out. Throws FatalError with the usage exit status for any other value.
std::optional<int> request_timeout_limit(const Env& env);

}  // namespace pctl
