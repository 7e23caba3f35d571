#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pctl::sim {

/// Query or form parameters in their order. Read like Go's url.ParseQuery (which the real
/// servers use): pairs split at "&", name and value at the first "=" only (so a JSON filter
/// with "=" inside survives unencoded), "+" and %XX decoded; a pair with a bad escape or a ";"
/// is dropped. cpp-httplib's own parameter map splits at every "=", which loses such values.
class Query {
 public:
  Query() = default;
  /// Parses "a=1&b=2" (no leading "?").
  explicit Query(std::string_view text);
  /// The query of a request target ("/path?a=1").
  static Query of_target(std::string_view target);

  bool has(std::string_view name) const;
  /// The first value of |name|, or "".
  std::string value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace pctl::sim
