/*
 * Picks the config, log and repository paths from the environment; a variable that is unset or
 * empty falls back to the built-in default.
 */
#include "run/paths.h"

#include "platform/os/env.h"

namespace pctl {
namespace {

std::string setting_or(const Env& env, const std::string& name, const char* fallback) {
  auto value = env.get(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

Paths resolve_paths(const Env& env) {
  return Paths{setting_or(env, "PORTAINERCTL_CONFIG", kDefaultConfigPath),
               setting_or(env, "PORTAINERCTL_LOG", kDefaultLogPath),
               setting_or(env, "PORTAINERCTL_REPO_DIR", kDefaultRepoDir)};
}

}  // namespace pctl
