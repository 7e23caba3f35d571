#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pctl::sim {

/// A fixture that cannot be used: |place| is a JSON pointer into the file (or "line L, column C"
/// for a syntax error), |reason| says what is wrong there.
class FixtureError : public std::runtime_error {
 public:
  FixtureError(std::string place, std::string reason);
  const std::string& place() const { return place_; }
  const std::string& reason() const { return reason_; }
  /// "{file}: {place}: {reason}".
  std::string describe(const std::string& file) const;

 private:
  std::string place_;
  std::string reason_;
};

/// A value of the fixture and its JSON pointer, with strict readers that fail with the place.
class FixtureNode {
 public:
  FixtureNode(const nlohmann::ordered_json& value, std::string pointer);

  const nlohmann::ordered_json& json() const { return *value_; }
  const std::string& pointer() const { return pointer_; }
  [[noreturn]] void fail(const std::string& reason) const;

  /// Fails unless this is an object whose members are all among |allowed|.
  void expect_object(std::initializer_list<std::string_view> allowed) const;
  bool has(std::string_view key) const;
  /// The member |key| (required).
  FixtureNode at(std::string_view key) const;
  /// The elements of an array.
  std::vector<FixtureNode> items() const;
  /// The members of an object, in file order.
  std::vector<std::pair<std::string, FixtureNode>> members() const;

  std::string text() const;
  std::string nonempty_text() const;
  int integer() const;
  int positive() const;
  bool boolean() const;

  std::string text_or(std::string_view key, std::string fallback) const;
  int integer_or(std::string_view key, int fallback) const;
  bool boolean_or(std::string_view key, bool fallback) const;

 private:
  const nlohmann::ordered_json* value_;
  std::string pointer_;
};

}  // namespace pctl::sim
