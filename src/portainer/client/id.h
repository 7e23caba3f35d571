#pragma once

#include <cstdint>

namespace pctl {

/// An endpoint or stack id as Portainer numbers them.
using Id = std::int64_t;

}  // namespace pctl
