#pragma once

#include <string>
#include <string_view>

namespace pctl::sim {

/// The syntax error Go's encoding/json scanner reports for the first JSON value of |body|
/// ("invalid character 'x' after object key", "unexpected EOF", ...), or "" when that value is
/// well formed. What follows a complete value is not looked at (json.Decoder stops there).
std::string go_syntax_error(std::string_view body);

}  // namespace pctl::sim
