/*
 * Reads a stack record's Status and the message of its latest DeploymentStatus entry into a
 * DeployState. It also recognises Portainer's refusal text for a stack that is still deploying.
 */
#include "portainer/stacks/deploy_state.h"

namespace pctl {
namespace {

/// The Message of the latest entry of |entries| (by Time; the last of equal times).
std::string latest_message(const Json& entries) {
  std::string message;
  // Starting below zero lets an entry with no Time (read as 0) still be chosen. For times 5, 7, 7
  // the second 7's message wins, since equal times replace earlier ones.
  double latest = -1;
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    auto time = entry.find("Time");
    const double at = time != entry.end() && time->is_number() ? time->get<double>() : 0;
    if (at < latest) continue;
    latest = at;
    auto text = entry.find("Message");
    message = text != entry.end() && text->is_string() ? text->get<std::string>() : "";
  }
  return message;
}

}  // namespace

DeployState read_deploy_state(const Json& record) {
  DeployState state;
  if (!record.is_object()) return state;
  auto status = record.find("Status");
  if (status != record.end() && status->is_number_integer()) state.status = status->get<int>();
  auto entries = record.find("DeploymentStatus");
  if (entries != record.end() && entries->is_array()) state.message = latest_message(*entries);
  // Only Status 3 and 4 change the phase; any other value, 0 included, stays settled.
  if (state.status == kStackStatusDeploying) state.phase = DeployPhase::kDeploying;
  if (state.status == kStackStatusError) state.phase = DeployPhase::kFailed;
  return state;
}

bool is_deploying_refusal(std::string_view message) {
  // A plain substring match on Portainer's refusal wording.
  return message.find("deployment is already in progress") != std::string_view::npos;
}

}  // namespace pctl
