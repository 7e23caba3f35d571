#pragma once

#include <array>
#include <string_view>

namespace pctl {

using Sha256 = std::array<unsigned char, 32>;

/// The SHA-256 digest of |data|: equal digests mean equal data.
Sha256 sha256(std::string_view data);

}  // namespace pctl
