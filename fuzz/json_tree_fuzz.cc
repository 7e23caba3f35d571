// The tree builders that decode whole answers, on arbitrary bytes made valid UTF-8 as the request
// layer does: on every input the builder on the library's parser must build the tree the library's
// own parser builds, or refuse with the same exception and message; the one on simdjson, given the
// bytes as they came, must build that same tree whenever it builds one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "portainer/client/json.h"
#include "portainer/client/json_limits.h"
#include "portainer/client/json_tree.h"
#include "portainer/client/simd_json.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace {

template <typename Parse>
std::string outcome_of(Parse parse) {
  try {
    pctl::Json tree = parse();
    // Equal dumps with equal types: the dump alone does not tell 1 from 1u.
    std::string kinds;
    const pctl::Json flat = tree.flatten();
    for (const auto& item : flat.items())
      kinds += std::to_string(static_cast<int>(item.value().type()));
    return "tree " + tree.dump() + " " + kinds;
  } catch (const pctl::Json::parse_error& e) {
    return std::string("parse_error ") + e.what();
  } catch (const pctl::Json::out_of_range& e) {
    return std::string("out_of_range ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = pctl::fuzz::as_text(data, size);
  const std::string text = pctl::to_valid_utf8(bytes);
  // Answers nested deeper are refused before they are parsed; the comparison itself recurses.
  if (pctl::json_nesting_depth(text) > pctl::kMaxJsonDepth) return 0;
  const std::string expected = outcome_of([&] { return pctl::Json::parse(text); });
  if (outcome_of([&] { return pctl::parse_json_tree(text); }) != expected) std::abort();
  if (std::optional<pctl::Json> tree = pctl::simd_json_tree(bytes, pctl::kMaxJsonDepth)) {
    // simdjson takes only UTF-8: the bytes needed no repair.
    if (bytes != text || outcome_of([&] { return *tree; }) != expected) std::abort();
  }
  return 0;
}
