#include "portainer/client/decode_answer.h"

#include "platform/errors.h"
#include "portainer/client/json_limits.h"
#include "portainer/client/json_tree.h"
#include "portainer/client/simd_json.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace pctl {

Json decode_answer(std::string_view body, const std::string& url) {
  // Most answers are taken as they are by the faster reader; what it leaves is read as before.
  if (std::optional<Json> tree = simd_json_tree(body, kMaxJsonDepth)) return std::move(*tree);
  // Deep nesting would exhaust the stack wherever the value is later copied or printed.
  if (json_nesting_depth(body) > kMaxJsonDepth) {
    throw DecodeError("invalid JSON from " + url + ": nested deeper than " +
                      std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    // Server text that is not UTF-8 is kept, with replacement characters, rather than refused.
    std::string repaired;
    return parse_json_tree(valid_utf8_view(body, repaired));
  } catch (const Json::exception& e) {  // a syntax error, or a number beyond a double
    throw DecodeError("invalid JSON from " + url + ": " + e.what());
  }
}

}  // namespace pctl
