#pragma once

namespace pctl {

inline constexpr const char* kVersion = "0.1.62";

}  // namespace pctl
