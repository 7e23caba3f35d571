/*
 * Makes a fresh folder with mkdtemp, which fills the XXXXXX suffix in place, and deletes its whole
 * tree on destruction. If the temp path is unknown or mkdtemp fails, path_ stays "".
 */
#include "engine/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>

namespace pctl::sim {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pctl::sim
