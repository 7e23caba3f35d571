#pragma once

#include "platform/os/console.h"
#include "portainer/maintenance/update_tally.h"
#include "run/args.h"

namespace pctl {

// --check: the update actions only report, and the exit status says what they found.

/// Ends the run with the usage status and one line naming the actions that take --check when
/// --check is given with another action (a name that is no action included). No action yet (the
/// menu opens later) is no refusal.
void refuse_check_outside_update_actions(const Args& args);

/// --rollback implies --wait. Ends the run with the usage status and one line naming the actions
/// that take them when either is given with another action; no action yet is no refusal.
void refuse_wait_outside_watched_actions(Args& args);

/// The exit status of an update action: 1 when an item failed (an image status that could not be
/// had, a refused update; an error wins over outdated). With --check also 1 when every item that
/// was checked (excluded and skipped ones are not) ended unknown, 3 when at least one item is
/// outdated; 0 otherwise.
int update_exit_status(const Args& args, const UpdateTally& tally);

/// The end of an update action whose items are |item_member|s ("container", "service",
/// "stack"): with --json, the document of the tally's results on standard output; then the exit
/// status (update_exit_status).
int finish_update_action(const Args& args, const UpdateTally& tally, const std::string& item_member,
                         Console& console);

}  // namespace pctl
