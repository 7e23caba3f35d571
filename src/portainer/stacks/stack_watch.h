#pragma once

#include <string>
#include <vector>

#include "portainer/client/id.h"
#include "portainer/client/json.h"
#include "portainer/stacks/stack_sight.h"
#include "portainer/stacks/watch_loop.h"

namespace pctl {

class PortainerApi;
struct Platform;

/// A stack a watch looks at.
struct WatchedStack {
  Id id = 0;
  Id endpoint = 0;
  std::string name;
  bool swarm = false;
  /// Its record is looked at too (a server that deploys in the background, a redeploy).
  bool with_record = false;
};

/// |record|'s stack as a watch looks at it (Type 1 is Swarm).
WatchedStack watched_stack_of(const Json& record, bool with_record);

/// The requests one look at |stack| sends: its container list or service list, then its record
/// when with_record.
std::vector<std::string> stack_look_paths(const WatchedStack& stack);
/// One look at |stack| through |api|; a refused or unanswered request is the sight's problem.
StackSight look_at_stack(const PortainerApi& api, const WatchedStack& stack);

/// The line that names a stack still deploying, after Portainer refused |what| ("the start")
/// with |message| (see is_deploying_refusal).
std::string still_deploying_line(const std::string& name, const std::string& what,
                                 const std::string& message);

/// Watches |stacks| together after a start (|start|: until every container runs, healthy where
/// checked, or every service's tasks) or a stop (until nothing of it is left running), within
/// |timing|; then one line each: done, not known yet (a health check still starting, no
/// failure), or a failed item through report_item_failure.
void watch_started_or_stopped(const PortainerApi& api, Platform& platform,
                              const WatchTiming& timing, const std::vector<WatchedStack>& stacks,
                              bool start);

/// A redeploy to watch: the stack, and what it ran before its webhook was called.
struct RedeployWatch {
  WatchedStack stack;
  StackSight before;
};

/// Watches |redeploys| together until each is redeployed (it changed and runs) or failed, or at
/// the window's end is unchanged (no failure: the line says why); one line each.
void watch_redeploys(const PortainerApi& api, Platform& platform, const WatchTiming& timing,
                     const std::vector<RedeployWatch>& redeploys);

}  // namespace pctl
