#pragma once

#include <cstddef>

namespace pctl {

class Env;

/// Arrays and objects in a Portainer answer may nest this deep; deeper is refused before
/// parsing. Portainer's and Docker's records nest about ten levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

/// The setting that caps the size of each Portainer answer, in MiB.
inline constexpr const char* kMaxResponseSetting = "PORTAINERCTL_MAX_RESPONSE_MB";

/// The cap in bytes that PORTAINERCTL_MAX_RESPONSE_MB sets (a whole number of MiB from 1 to
/// 4096), or the default cap when it is unset or empty. Throws FatalError (usage) for any other
/// value.
std::size_t max_response_bytes(const Env& env);

}  // namespace pctl
