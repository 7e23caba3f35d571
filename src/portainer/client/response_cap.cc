/*
 * Reads the answer size cap from the environment in whole MiB and turns it into bytes; for
 * example, 64 becomes 64 << 20 = 67108864.
 */
#include "portainer/client/response_cap.h"

#include "platform/http/http.h"
#include "run/whole_number_setting.h"

namespace pctl {

std::size_t max_response_bytes(const Env& env) {
  std::optional<std::int64_t> mebibytes =
      whole_number_setting(env, kMaxResponseSetting, 1, 4096, " of MiB");
  if (!mebibytes) return kDefaultMaxBodyBytes;
  return static_cast<std::size_t>(*mebibytes) << 20;
}

}  // namespace pctl
