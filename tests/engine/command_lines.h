#pragma once

#include <string>

namespace pctl::testing {

/// |text| with each run of "    > " lines sorted in place: the tool sends a stack's container
/// commands several at a time and prints each as its worker takes it, in no fixed order.
std::string with_commands_sorted(const std::string& text);

}  // namespace pctl::testing
