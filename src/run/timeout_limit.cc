/*
 * Reads the request time-out cap through whole_number_setting; the 3600 upper bound keeps the cast
 * to int in range.
 */
#include "run/timeout_limit.h"

#include "run/whole_number_setting.h"

namespace pctl {

std::optional<int> request_timeout_limit(const Env& env) {
  std::optional<std::int64_t> seconds =
      whole_number_setting(env, kTimeoutLimitSetting, 1, kMaxTimeoutLimitSeconds, " of seconds");
  if (!seconds) return std::nullopt;
  return static_cast<int>(*seconds);
}

}  // namespace pctl
