#include <cstdlib>

#include "platform/os/local_platform.h"

namespace pctl {

std::optional<std::string> ProcessEnv::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ProcessEnv::set(const std::string& name, const std::string& value) {
  // Names with "=" or NUL cannot be exported; setenv refuses them and the value stays unset.
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace pctl
