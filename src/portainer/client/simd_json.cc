#include "portainer/client/simd_json.h"

#include <simdjson.h>

#include <cstdint>
#include <string>

namespace pctl {
namespace {

/// True when an integer of |text| may be spelled -0: the library keeps it as a signed integer,
/// where simdjson's 0 cannot tell it from a 0, which the library keeps as an unsigned one. Looks
/// only where a value can start, so names such as "app-01" or dates do not count.
bool spells_negative_zero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    if (before != '[' && before != ',' && before != ':' && before != ' ' && before != '\t' &&
        before != '\n' && before != '\r') {
      continue;
    }
    if (at + 2 == text.size()) return true;
    const char next = text[at + 2];
    if ((next < '0' || next > '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

/// Builds the value of |element| into |out| as the library would; false when |element| holds
/// arrays or objects nested more than |levels_left| deep.
bool build(simdjson::dom::element element, Json& out, std::size_t levels_left) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      if (levels_left == 0) return false;
      const simdjson::dom::array items = element.get_array().value_unsafe();
      out = Json::array();
      auto& values = out.get_ref<Json::array_t&>();
      values.reserve(items.size());
      for (simdjson::dom::element item : items) {
        if (!build(item, values.emplace_back(), levels_left - 1)) return false;
      }
      return true;
    }
    case element_type::OBJECT: {
      if (levels_left == 0) return false;
      const simdjson::dom::object members = element.get_object().value_unsafe();
      out = Json::object();
      auto& fields = out.get_ref<Json::object_t&>();
      fields.reserve(members.size());
      for (simdjson::dom::key_value_pair member : members) {
        // A repeated name keeps the place of its first appearance and the value of its last.
        Json* value = nullptr;
        for (auto& [name, existing] : fields) {
          if (name == member.key) {
            value = &existing;
            break;
          }
        }
        if (value == nullptr) value = &fields.emplace_back(std::string(member.key), Json()).second;
        if (!build(member.value, *value, levels_left - 1)) return false;
      }
      return true;
    }
    case element_type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return true;
    case element_type::INT64: {
      // The library keeps an integer without a minus sign as an unsigned one.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value < 0) {
        out = Json::number_integer_t{value};
      } else {
        out = static_cast<Json::number_unsigned_t>(value);
      }
      return true;
    }
    case element_type::UINT64:
      out = Json::number_unsigned_t{element.get_uint64().value_unsafe()};
      return true;
    case element_type::DOUBLE:
      out = Json::number_float_t{element.get_double().value_unsafe()};
      return true;
    case element_type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

}  // namespace

bool escapes_a_surrogate(std::string_view text) {
  constexpr std::string_view kSecond = "89abcdefABCDEF";
  for (auto at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        kSecond.find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<Json> simd_json_tree(std::string_view text, std::size_t max_depth) {
  if (escapes_a_surrogate(text) || spells_negative_zero(text)) return std::nullopt;
  // A parser of its own, freed with its buffers once the tree is built.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  Json tree;
  if (!build(root, tree, max_depth)) return std::nullopt;
  return tree;
}

}  // namespace pctl
