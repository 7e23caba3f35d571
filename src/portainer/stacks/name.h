#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pctl {

/// Why |name| cannot name a stack of the compose repository, worded to follow it ("holds
/// \"/\""); nullopt for a name that stays one folder of the clone. A name must not be empty,
/// "." or "..", nor hold "/", "\" or a NUL byte.
std::optional<std::string> stack_name_problem(std::string_view name);

}  // namespace pctl
