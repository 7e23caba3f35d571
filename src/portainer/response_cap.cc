/*
 * Reads the response cap setting from the environment as a whole number of MiB and returns it in
 * bytes. When the setting is unset or blank, the default is used.
 */
#include "portainer/response_cap.h"

#include "frontend/exit.h"
#include "platform/http/http.h"
#include "platform/os/env.h"
#include "util/text.h"

namespace pctl {

std::size_t max_response_bytes(const Env& env) {
  std::optional<std::string> value = env.get(kMaxResponseSetting);
  if (!value || trim(*value).empty()) return kDefaultMaxBodyBytes;
  std::optional<std::int64_t> mebibytes =
      is_decimal_id_text(*value) ? whole_number(*value) : std::nullopt;
  if (!mebibytes || *mebibytes < 1 || *mebibytes > 4096) {
    throw FatalError(std::string(kMaxResponseSetting) +
                         " must be a whole number of MiB from 1 to 4096, not \"" +
                         printable_text(*value) + "\".",
                     kExitUsage);
  }
  // Shifting left by 20 multiplies by 1 MiB, so a setting of 16 gives 16777216 bytes.
  return static_cast<std::size_t>(*mebibytes) << 20;
}

}  // namespace pctl
