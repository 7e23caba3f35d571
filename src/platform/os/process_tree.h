#pragma once

#include <sys/types.h>

#include <vector>

namespace pctl {

/// The children of |pid|, as the kernel lists them for each of its threads (Linux's
/// /proc/PID/task/TID/children); empty when it has none or is gone.
std::vector<pid_t> children_of(pid_t pid);

/// |roots| and every process below them, as the kernel shows them now, each once, parents before
/// their children. Found before any of them is sent a signal: once a parent ends, its children
/// are adopted by another process and can no longer be told apart. (git runs its transport,
/// git-remote-http, as a child of its own that outlives it when git alone is ended.)
std::vector<pid_t> with_descendants(const std::vector<pid_t>& roots);

}  // namespace pctl
