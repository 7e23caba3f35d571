#pragma once

#include <cstring>
#include <string>

namespace pctl {

// The system's text for an errno value, for the messages of failed file operations.
inline std::string errno_text(int error) { return std::strerror(error); }

}  // namespace pctl
