#pragma once

#include <cstddef>

namespace pctl {

class Env;

inline constexpr std::size_t kDefaultRequestJobs = 10;
inline constexpr std::size_t kMaxRequestJobs = 32;

/// Requests in flight while the inventory loads: PORTAINERCTL_JOBS (a whole number from 1 to
/// 32; 1 loads one list after another), 10 when unset or empty. Throws FatalError with the
/// usage exit status for any other value.
std::size_t request_jobs(const Env& env);

}  // namespace pctl
