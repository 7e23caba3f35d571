#pragma once

#include <string>
#include <vector>

namespace pctl {

/// The stacks the compose repository can create, in ascending order. Callers get a fresh copy.
std::vector<std::string> stack_catalogue();

}  // namespace pctl
