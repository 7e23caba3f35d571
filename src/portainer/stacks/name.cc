/*
 * Checks a would-be stack name and returns the first rule it breaks, tested in the order empty,
 * "." or "..", "/", "\", NUL byte.
 */
#include "portainer/stacks/name.h"

namespace pctl {

std::optional<std::string> stack_name_problem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "is \"" + std::string(name) + "\"";
  if (name.find('/') != std::string_view::npos) return "holds \"/\"";
  if (name.find('\\') != std::string_view::npos) return "holds \"\\\"";
  if (name.find('\0') != std::string_view::npos) return "holds a NUL byte";
  return std::nullopt;
}

}  // namespace pctl
