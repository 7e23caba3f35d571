/*
 * Checks the request time-out limit in the environment: unset or blank means no limit, and
 * anything but a decimal whole number from 1 to kMaxTimeoutLimitSeconds ends the run with the
 * usage status.
 */
#include "frontend/timeout_limit.h"

#include <string>

#include "frontend/exit.h"
#include "platform/os/env.h"
#include "util/text.h"

namespace pctl {

std::optional<int> request_timeout_limit(const Env& env) {
  std::optional<std::string> value = env.get(kTimeoutLimitSetting);
  if (!value || trim(*value).empty()) return std::nullopt;
  std::optional<std::int64_t> seconds =
      is_decimal_id_text(*value) ? whole_number(*value) : std::nullopt;
  // Non-decimal text leaves |seconds| empty, so it is refused here like an out-of-range number.
  if (!seconds || *seconds < 1 || *seconds > kMaxTimeoutLimitSeconds) {
    throw FatalError(
        std::string(kTimeoutLimitSetting) + " must be a whole number of seconds from 1 to " +
            std::to_string(kMaxTimeoutLimitSeconds) + ", not \"" + printable_text(*value) + "\".",
        kExitUsage);
  }
  return static_cast<int>(*seconds);
}

}  // namespace pctl
