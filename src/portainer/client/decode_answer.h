#pragma once

#include <string>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// |body| of the answer from |url| decoded whole. Text that is not UTF-8 is kept, with
/// replacement characters. Throws DecodeError naming |url| when the body is no JSON, holds a
/// number beyond a double, or nests deeper than kMaxJsonDepth.
Json decode_answer(std::string_view body, const std::string& url);

}  // namespace pctl
