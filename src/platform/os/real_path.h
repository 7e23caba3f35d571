#pragma once

#include <optional>
#include <string>

namespace pctl {

/// The absolute path of |path| with every symbolic link, "." and ".." resolved; nullopt, with
/// errno set, when it cannot be resolved (a missing file, a link to nothing, a loop).
std::optional<std::string> real_path(const std::string& path);

/// True when the resolved path |path| lies below the resolved folder |folder| (not the folder
/// itself).
bool lies_inside(const std::string& path, const std::string& folder);

}  // namespace pctl
