#pragma once

#include <string>

#include "portainer/client/json.h"
#include "portainer/stacks/watch_loop.h"

namespace pctl {

class PortainerApi;
struct Platform;

/// What became of a stack's deploy that its create answer told of.
enum class DeployOutcome {
  kDeployed,        // the server answered after the deploy, or it ended at Status 1
  kFailed,          // it ended at Status 4 (or its record is gone); the line is out
  kStillDeploying,  // still at Status 3 at the window's end; the line is out
};

/// Follows the deploy of stack |name| when its create answer |answer| is a record at Status 3:
/// its record (GET /stacks/{id}) is looked at within |timing| until it leaves 3. At Status 4
/// the failure line carries the deploy's message; still at 3 at the window's end, the line says
/// so and where to look again. Both are failed items (report_item_failure). Any other answer is
/// kDeployed at once, with nothing sent or printed.
DeployOutcome follow_created_deploy(const PortainerApi& api, Platform& platform,
                                    const WatchTiming& timing, const Json& answer,
                                    const std::string& name);

/// The line for stack |name| of the endpoint |endpoint| still deploying at the window's end: how
/// long was waited, and the listing that shows when it has ended.
std::string still_deploying_at_deadline(const PortainerApi& api, const std::string& name,
                                        long long endpoint, const WatchTiming& timing);

}  // namespace pctl
