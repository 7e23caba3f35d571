#pragma once

#include <optional>
#include <string>

namespace pctl {

/// The process environment. Abstract so tests can replace it; the real one is ProcessEnv.
class Env {
 public:
  virtual ~Env() = default;
  /// The value of |name|; unset gives nullopt, an empty value gives "".
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
};

}  // namespace pctl
