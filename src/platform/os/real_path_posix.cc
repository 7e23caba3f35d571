/*
 * Wraps realpath and gives a prefix test for paths already resolved.
 */
#include <cstdlib>
#include <memory>

#include "platform/os/real_path.h"

namespace pctl {
namespace {

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it is released with free.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool lies_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  // The '/' after the prefix keeps "/a/bc" from counting as inside "/a/b".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace pctl
