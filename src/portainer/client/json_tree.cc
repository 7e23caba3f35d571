#include "portainer/client/json_tree.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pctl {
namespace {

/// A SAX handler that does what nlohmann's DOM builder does: the last value of a repeated name
/// replaces the first in its place. The members of each open array or object wait in a buffer
/// of its nesting level, reused by every later container at that level.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  // Copied, not moved: the lexer then keeps its buffer's room for the next string.
  bool string(string_t& value) { return add(Json(value)); }
  bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Level& level = levels_[depth_ - 1];
    level.replaces = level.names.size();
    for (std::size_t i = 0; i < level.names.size(); ++i) {
      if (level.names[i] == name) {
        level.replaces = i;
        return true;
      }
    }
    level.names.push_back(name);
    return true;
  }

  // Thrown as nlohmann's own builder throws it: a parse_error, or an out_of_range for a number
  // beyond a double.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

  Json take_root() { return std::move(root_); }

 private:
  struct Level {
    bool is_object = false;
    std::vector<std::string> names;  // objects: the distinct names in order
    std::vector<Json> values;        // in the order of |names| for objects
    std::size_t replaces = 0;        // objects: where the value of the last name goes
  };

  bool open(bool is_object) {
    if (levels_.size() == depth_) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.is_object = is_object;
    level.names.clear();
    level.values.clear();
    return true;
  }

  bool close() {
    Level& level = levels_[--depth_];
    Json container;
    if (level.is_object) {
      container = Json::object();
      auto& members = container.get_ref<Json::object_t&>();
      members.reserve(level.names.size());
      for (std::size_t i = 0; i < level.names.size(); ++i) {
        members.emplace_back(std::move(level.names[i]), std::move(level.values[i]));
      }
    } else {
      container = Json::array();
      auto& items = container.get_ref<Json::array_t&>();
      items.reserve(level.values.size());
      for (Json& value : level.values) items.push_back(std::move(value));
    }
    level.names.clear();
    level.values.clear();
    return add(std::move(container));
  }

  bool add(Json value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return true;
    }
    Level& level = levels_[depth_ - 1];
    if (level.is_object && level.replaces < level.values.size()) {
      level.values[level.replaces] = std::move(value);
    } else {
      level.values.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Level> levels_;
  std::size_t depth_ = 0;
  Json root_;
};

}  // namespace

Json parse_json_tree(std::string_view text) {
  TreeBuilder builder;
  Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take_root();
}

}  // namespace pctl
