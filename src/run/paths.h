#pragma once

#include <string>

namespace pctl {

class Env;

inline constexpr const char* kDefaultConfigPath = "/myapps/portainer.conf";
inline constexpr const char* kDefaultLogPath = "/tmp/portainer.log";
inline constexpr const char* kDefaultRepoDir = "/tmp/docker-compose";
inline constexpr const char* kDefaultVaultAddress = "https://127.0.0.1:8200";

/// Where the run keeps its files: PORTAINERCTL_CONFIG, PORTAINERCTL_LOG and
/// PORTAINERCTL_REPO_DIR when set (and not empty), else the built-in places.
struct Paths {
  std::string config;
  std::string log;
  std::string repo_dir;
};

Paths resolve_paths(const Env& env);

}  // namespace pctl
