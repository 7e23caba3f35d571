#pragma once

#include <cstddef>
#include <string_view>

namespace pctl {

/// How deeply the arrays and objects of the JSON |text| nest: 0 for a scalar, 1 for a flat list.
/// Brackets inside strings do not count. Meant as a guard before parsing untrusted text, so it
/// reads any text, JSON or not, in one pass without recursion.
std::size_t json_nesting_depth(std::string_view text);

}  // namespace pctl
