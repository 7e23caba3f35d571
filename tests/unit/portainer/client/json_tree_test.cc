#include "portainer/client/json_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "portainer/client/simd_json.h"

namespace pctl {
namespace {

/// What |parse| makes of |text|: the dump of its tree with the type of each value, or the type
/// and message of what it throws.
template <typename Parse>
std::string outcome_of(Parse parse, const std::string& text) {
  try {
    Json tree = parse(text);
    std::string kinds;
    const Json flat = tree.flatten();
    for (const auto& item : flat.items()) kinds += item.value().type_name()[0];
    return "tree " + tree.dump() + " " + kinds;
  } catch (const Json::parse_error& e) {
    return std::string("parse_error ") + e.what();
  } catch (const Json::out_of_range& e) {
    return std::string("out_of_range ") + e.what();
  }
}

TEST(JsonTreeTest, BuildsWhatTheLibrarysParserBuildsAndThrowsWhatItThrows) {
  const char* texts[] = {
      "[]",
      "{}",
      "null",
      "\"text\"",
      "[1, -1, 0, -0, 1.5, 1e3, 18446744073709551615, 18446744073709551616, "
      "-9223372036854775808, -9223372036854775809, true, false, null]",
      // A repeated name keeps the place of its first appearance and the value of its last.
      R"({"b": 1, "a": 2, "b": {"c": [3]}, "a": [], "d": {"e": 1, "e": 2}})",
      R"([{"Id": 1, "Env": [{"name": "A", "value": "\u00e9\ud83d\ude00"}], "Git": null}, [[]], {}])",
      R"({"deep": [[[[{"x": [{"y": {}}]}]]]], "after": "z"})",
      // Refusals: syntax errors, trailing text, a number beyond a double, an unpaired surrogate.
      "",
      "[1, 2",
      R"({"a": 1,})",
      "[] []",
      "[1e400]",
      R"(["\ud800"])",
      "{\"a\" 1}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome_of(parse_json_tree, text),
              outcome_of([](const std::string& t) { return Json::parse(t); }, text));
  }
}

/// The dump of |tree| with the exact type of each value (the dump alone does not tell 1 from 1u).
std::string typed_dump(const Json& tree) {
  std::string kinds;
  const Json flat = tree.flatten();
  for (const auto& item : flat.items())
    kinds += std::to_string(static_cast<int>(item.value().type()));
  return tree.dump() + " " + kinds;
}

TEST(SimdJsonTreeTest, BuildsTheLibrarysTreeOrLeavesTheTextToIt) {
  const std::string nested_64 = std::string(64, '[') + std::string(64, ']');
  const std::string nested_65 = std::string(65, '[') + std::string(65, ']');
  struct Case {
    std::string text;
    bool taken;  // false: left to the library
  };
  const Case cases[] = {
      {"[]", true},
      {"{}", true},
      {"null", true},
      {"\"text\"", true},
      {"[1, -1, 0, 1.5, -0.0, 1e3, 1E-400, 2.5e-320, 18446744073709551615, "
       "9223372036854775808, -9223372036854775808, true, false, null]",
       true},
      // A repeated name keeps the place of its first appearance and the value of its last.
      {R"({"b": 1, "a": 2, "b": {"c": [3]}, "a": [], "d": {"e": 1, "e": 2}})", true},
      {R"([{"Id": 1, "Env": [{"name": "A\u0000\n", "value": "\u00e9 x"}], "Git": null}])", true},
      {R"({"date": "2024-05-01", "range": "1-0x"})", true},
      {nested_64, true},
      // Left to the library: what simdjson refuses or could read otherwise.
      {"", false},
      {"[1, 2", false},
      {"[] []", false},
      {"[1e400]", false},
      {"[18446744073709551616]", false},
      {"[-9223372036854775809]", false},
      {"[-0]", false},
      {"{\"a\": -0}", false},
      {R"(["\ud83d\ude00"])", false},
      {R"(["\udc00"])", false},
      {"\xEF\xBB\xBF[1]", false},
      {"[\"\xff\"]", false},
      {nested_65, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Json> tree = simd_json_tree(c.text, 64);
    ASSERT_EQ(tree.has_value(), c.taken);
    if (tree) {
      EXPECT_EQ(typed_dump(*tree), typed_dump(Json::parse(c.text)));
    }
  }
}

TEST(JsonTreeTest, ContainersGetNoRoomBeyondTheirMembers) {
  std::string text = "[";
  for (int i = 0; i < 100; ++i)
    text += std::string(i ? "," : "") + "{\"n\": " + std::to_string(i) + ", \"m\": [1, 2, 3]}";
  text += "]";
  Json tree = parse_json_tree(text);
  EXPECT_EQ(tree.get_ref<const Json::array_t&>().capacity(), 100u);
  const auto& members = tree[7].get_ref<const Json::object_t&>();
  EXPECT_EQ(members.capacity(), 2u);
  EXPECT_EQ(members.at("m").get_ref<const Json::array_t&>().capacity(), 3u);
}

}  // namespace
}  // namespace pctl
