#pragma once

#include <string>
#include <string_view>

namespace pctl::sim {

/// Standard Base64 (RFC 4648 section 4, padding required) decoded the way Go's encoding/json
/// decodes a []byte: line breaks are skipped. On failure |error| is Go's text ("illegal base64
/// data at input byte N").
bool decode_base64(std::string_view text, std::string& bytes, std::string& error);

}  // namespace pctl::sim
