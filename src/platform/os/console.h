#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace pctl {

/// Standard output and standard error. Each call writes its text whole and flushes it, under a
/// lock, so lines printed by worker threads never interleave.
class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void out(std::string_view text);
  void err(std::string_view text);

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace pctl
