#pragma once

#include <string>

namespace pctl::sim {

/// A new empty folder under the system's temporary folder, removed with all it holds when the
/// object goes; path() is "" when it could not be made.
class ScratchFolder {
 public:
  /// |prefix| starts the folder's name ("portainer-sim-clone" gives
  /// ".../portainer-sim-clone-XXXXXX").
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pctl::sim
