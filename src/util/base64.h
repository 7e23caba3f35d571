#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// |bytes| in standard Base64 (RFC 4648, section 4: the "+/" alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

}  // namespace pctl
