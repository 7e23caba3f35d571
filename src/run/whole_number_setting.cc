/*
 * Reads one numeric environment setting. An unset or blank value gives nullopt, and decimal digits
 * within the given bounds give the number. Anything else throws FatalError with kExitUsage, and
 * the message names the setting, the range and the value received.
 */
#include "run/whole_number_setting.h"

#include <string>

#include "platform/os/env.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {

std::optional<std::int64_t> whole_number_setting(const Env& env, const char* name,
                                                 std::int64_t lowest, std::int64_t highest,
                                                 std::string_view unit) {
  std::optional<std::string> value = env.get(name);
  // The trimmed copy only decides blankness; the untrimmed value goes on to the digit check and
  // the conversion.
  if (!value || trim(*value).empty()) return std::nullopt;
  std::optional<std::int64_t> number =
      is_decimal_id_text(*value) ? whole_number(*value) : std::nullopt;
  // A failed conversion and an out-of-range number both end in the same message.
  if (!number || *number < lowest || *number > highest) {
    throw FatalError(std::string(name) + " must be a whole number" + std::string(unit) + " from " +
                         std::to_string(lowest) + " to " + std::to_string(highest) + ", not \"" +
                         printable_text(*value) + "\".",
                     kExitUsage);
  }
  return number;
}

}  // namespace pctl
