#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pctl {

/// The values of -m/--deploy-mode (PORTAINER_DEPLOY_MODE): git, upload, and file, which is the
/// same as upload.
const std::vector<std::string>& deploy_modes();

/// The values of -w/--stack-mode (PORTAINER_STACK_MODE): swarm and compose.
const std::vector<std::string>& stack_modes();

/// Whether |value| is exactly one of |values| (case counts: "Git" is not "git").
bool is_one_of(const std::vector<std::string>& values, std::string_view value);

/// The values as a sentence names them: "git, upload or file".
std::string choice_text(const std::vector<std::string>& values);

}  // namespace pctl
