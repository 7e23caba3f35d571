/*
 * Reads Linux's /proc to list each process's children, then walks them breadth first from the
 * roots; one vector serves as both queue and result.
 */
#include "platform/os/process_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace pctl {

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // A process already gone leaves |error| set and yields no entries, so its list comes back empty.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream listed(task.path() / "children");
    pid_t child = 0;
    while (listed >> child) children.push_back(child);
  }
  return children;
}

std::vector<pid_t> with_descendants(const std::vector<pid_t>& roots) {
  std::vector<pid_t> tree;
  for (pid_t root : roots) {
    if (std::find(tree.begin(), tree.end(), root) == tree.end()) tree.push_back(root);
  }
  // The size is read on each pass, so children appended behind |i| are visited too; the find keeps
  // each pid once.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children_of(tree[i])) {
      if (std::find(tree.begin(), tree.end(), child) == tree.end()) tree.push_back(child);
    }
  }
  return tree;
}

}  // namespace pctl
