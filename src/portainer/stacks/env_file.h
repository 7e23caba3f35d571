#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// The entries of a stack's .env text, in file order, as {"name", "value"} objects. Lines break
/// at LF, CR LF or CR; a line starting with "#" is a comment; blank lines and lines without "="
/// give nothing. The name is everything before the first "=", the value everything after it;
/// nothing is trimmed or unquoted, and a repeated name gives a second entry. A UTF-8 byte-order
/// mark at the start of the text is dropped.
Json parse_env_text(std::string_view text);

/// The name of the first entry whose name or value is not valid UTF-8 (JSON could carry it only
/// changed), as read; nullopt when every entry is valid.
std::optional<std::string> first_entry_not_utf8(const Json& entries);

/// What the overrides depend on.
struct EnvOverrides {
  std::string endpoint_name;
  bool hw_mode = false;
  bool log_mode = false;
  /// Told the name of each HW_MODE* or LOGGING entry just before it is overridden; may be empty.
  std::function<void(const std::string& name)> on_override;
};

/// Sets RESTART to "always" on "m-server", HW_MODE, HW_MODE1 and HW_MODE2 to "hw" or "cpu", and
/// LOGGING to "journald" or "syslog". Other entries keep their values.
void apply_env_overrides(Json& entries, const EnvOverrides& overrides);

}  // namespace pctl
