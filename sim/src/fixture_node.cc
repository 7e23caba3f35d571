/*
 * Wraps one JSON value of a fixture together with its JSON Pointer, so each typed accessor either
 * returns the value or throws FixtureError placed at that pointer. at, items and members build
 * child nodes whose pointers extend the parent's. A node keeps only a pointer to the JSON, so the
 * parsed document must outlive every node made from it.
 */
#include "fixture_node.h"

#include <algorithm>
#include <limits>

namespace pctl::sim {
namespace {

// '~' becomes "~0" and '/' becomes "~1", so the key "a/b~" gives "a~1b~0".
std::string escape_pointer_token(std::string_view token) {
  std::string escaped;
  for (char c : token) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Names a value's kind for error text; anything not matched above is called an object.
std::string_view kind_of(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

}  // namespace

FixtureError::FixtureError(std::string place, std::string reason)
    : std::runtime_error(place + ": " + reason),
      place_(std::move(place)),
      reason_(std::move(reason)) {}

// An empty place, as at the root, prints as "/". For example, file "f.json" with place "/stacks/0"
// and reason "must not be empty" gives "f.json: /stacks/0: must not be empty".
std::string FixtureError::describe(const std::string& file) const {
  return file + ": " + (place_.empty() ? "/" : place_) + ": " + reason_;
}

FixtureNode::FixtureNode(const nlohmann::ordered_json& value, std::string pointer)
    : value_(&value), pointer_(std::move(pointer)) {}

// Every check below reports through this, so each error carries this node's pointer.
void FixtureNode::fail(const std::string& reason) const { throw FixtureError(pointer_, reason); }

// The first unknown key fails at its own pointer and lists the allowed names in their given order.
void FixtureNode::expect_object(std::initializer_list<std::string_view> allowed) const {
  if (!value_->is_object()) fail("expected an object, found " + std::string(kind_of(*value_)));
  for (const auto& [key, value] : value_->items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      std::string known;
      for (std::string_view name : allowed)
        known += (known.empty() ? "" : ", ") + std::string(name);
      FixtureNode(value, pointer_ + "/" + escape_pointer_token(key))
          .fail("unknown member '" + key + "' (known: " + known + ")");
    }
  }
}

// Gives false on non-objects rather than failing, so the *_or readers fall back for them.
bool FixtureNode::has(std::string_view key) const {
  return value_->is_object() && value_->contains(key);
}

FixtureNode FixtureNode::at(std::string_view key) const {
  // A missing key fails at the parent's pointer, naming the key.
  if (!has(key)) fail("missing member '" + std::string(key) + "'");
  return FixtureNode(value_->at(std::string(key)), pointer_ + "/" + escape_pointer_token(key));
}

std::vector<FixtureNode> FixtureNode::items() const {
  if (!value_->is_array()) fail("expected an array, found " + std::string(kind_of(*value_)));
  std::vector<FixtureNode> list;
  // Array children are placed by index, such as "/stacks/2".
  for (std::size_t i = 0; i < value_->size(); ++i) {
    list.emplace_back((*value_)[i], pointer_ + "/" + std::to_string(i));
  }
  return list;
}

std::vector<std::pair<std::string, FixtureNode>> FixtureNode::members() const {
  if (!value_->is_object()) fail("expected an object, found " + std::string(kind_of(*value_)));
  std::vector<std::pair<std::string, FixtureNode>> list;
  for (const auto& [key, value] : value_->items()) {
    list.emplace_back(key, FixtureNode(value, pointer_ + "/" + escape_pointer_token(key)));
  }
  return list;
}

std::string FixtureNode::text() const {
  if (!value_->is_string()) fail("expected a string, found " + std::string(kind_of(*value_)));
  return value_->get<std::string>();
}

std::string FixtureNode::nonempty_text() const {
  std::string value = text();
  if (value.empty()) fail("must not be empty");
  return value;
}

// The value is range-checked through long long, so 2147483648 fails as out of range instead of
// wrapping. 1.0 fails as "a number" because it is not an integer.
int FixtureNode::integer() const {
  if (!value_->is_number_integer()) {
    fail("expected an integer, found " + std::string(kind_of(*value_)));
  }
  const auto value = value_->get<long long>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    fail("integer out of range");
  }
  return static_cast<int>(value);
}

// Zero and negative numbers fail after the integer checks pass.
int FixtureNode::positive() const {
  const int value = integer();
  if (value <= 0) fail("must be a positive integer");
  return value;
}

bool FixtureNode::boolean() const {
  if (!value_->is_boolean()) fail("expected true or false, found " + std::string(kind_of(*value_)));
  return value_->get<bool>();
}

// Only an absent key uses the fallback; a present key must hold the right type, so "user": null
// fails.
std::string FixtureNode::text_or(std::string_view key, std::string fallback) const {
  return has(key) ? at(key).text() : fallback;
}

int FixtureNode::integer_or(std::string_view key, int fallback) const {
  return has(key) ? at(key).integer() : fallback;
}

bool FixtureNode::boolean_or(std::string_view key, bool fallback) const {
  return has(key) ? at(key).boolean() : fallback;
}

}  // namespace pctl::sim
