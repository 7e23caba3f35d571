#pragma once

#include <cstddef>

namespace pctl {

/// Arrays and objects in a Portainer answer may nest this deep; deeper is refused before
/// parsing. Portainer's and Docker's records nest about ten levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

}  // namespace pctl
