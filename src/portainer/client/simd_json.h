#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// True when |text| escapes a UTF-16 surrogate (\uD800 to \uDFFF). simdjson and the JSON library
/// judge a lone one differently, so such text is left to the library, whose verdict stands.
bool escapes_a_surrogate(std::string_view text);

/// The tree that parse_json_tree(|text|) builds, read by simdjson, which is several times faster:
/// nullopt whenever simdjson does not take the text as it is (malformed, not UTF-8, a number it
/// cannot hold, a byte order mark), when arrays and objects nest more than |max_depth| levels, and
/// for text that the two could read differently (an escaped surrogate, an integer spelled -0).
/// The caller then reads it with the library, whose tree, refusals and messages stand.
std::optional<Json> simd_json_tree(std::string_view text, std::size_t max_depth);

}  // namespace pctl
