#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pctl {

class Env;

/// The whole number that setting |name| holds: nullopt when it is unset or blank. Any other value
/// than decimal digits (blanks around them allowed) from |lowest| to |highest| throws FatalError
/// with the usage exit status: "{name} must be a whole number{unit} from {lowest} to {highest},
/// not "{value}"." (|unit| such as " of seconds").
std::optional<std::int64_t> whole_number_setting(const Env& env, const char* name,
                                                 std::int64_t lowest, std::int64_t highest,
                                                 std::string_view unit);

}  // namespace pctl
