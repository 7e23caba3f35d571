#pragma once

#include <string>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// Where a stack's deploy stands by its record. Servers from 2.41 answer a create or an update
/// at once with the record at Status 3 (deploying) and deploy in the background, ending at
/// Status 1, or at Status 4 with the error in the last DeploymentStatus entry; older servers
/// answer after the deploy (Status 1 or 2, no DeploymentStatus).
enum class DeployPhase { kSettled, kDeploying, kFailed };

struct DeployState {
  DeployPhase phase = DeployPhase::kSettled;
  int status = 0;       // the record's Status; 0 when it has none
  std::string message;  // the Message of the latest DeploymentStatus entry; may be empty
};

inline constexpr int kStackStatusDeploying = 3;
inline constexpr int kStackStatusError = 4;

/// The deploy state of stack record |record| (anything that is no object is settled).
DeployState read_deploy_state(const Json& record);

/// True when Portainer's refusal |message| says the stack is still deploying: the 409 that
/// update, redeploy, start and stop get while a stack is at Status 3.
bool is_deploying_refusal(std::string_view message);

}  // namespace pctl
