/*
 * Limits --check, --wait and --rollback to the actions that take them, and turns an update
 * action's tally into its exit status. When --json is given, it prints the results document first.
 * The two refusals run on the parsed arguments before any update. finish_update_action runs once
 * the tally is complete.
 */
#include "frontend/update_check.h"

#include <algorithm>
#include <array>

#include "portainer/maintenance/update_results_json.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {
namespace {

// Actions whose findings --check reports through the exit status. The refusal message below lists
// the same names, so the two must change together.
constexpr std::array<const char*, 3> kCheckActions = {"update_containers", "update_service",
                                                      "update_status"};
// Actions that can wait for their work to finish. refuse_wait_outside_watched_actions names these
// five in its message.
constexpr std::array<const char*, 5> kWaitActions = {"update_containers", "update_service",
                                                     "update_stack", "start_stack", "stop_stack"};

template <std::size_t N>
bool names_one_of(const std::array<const char*, N>& actions, const std::string& action) {
  return std::any_of(actions.begin(), actions.end(),
                     [&action](const char* name) { return action == name; });
}

}  // namespace

void refuse_check_outside_update_actions(const Args& args) {
  if (!args.check || !args.action) return;
  const std::string& action = *args.action;
  if (names_one_of(kCheckActions, action)) return;
  throw FatalError(
      "--check is taken only by the actions update_containers, update_service and "
      "update_status, not by \"" +
          printable_text(action) + "\".",
      kExitUsage);
}

void refuse_wait_outside_watched_actions(Args& args) {
  // This is set before the checks, so --rollback with another action is refused with the wait
  // list, under its own name.
  if (args.rollback) args.wait = true;
  if (!args.wait || !args.action) return;
  const std::string& action = *args.action;
  if (names_one_of(kWaitActions, action)) return;
  throw FatalError(std::string(args.rollback ? "--rollback" : "--wait") +
                       " is taken only by the actions update_containers, update_service, "
                       "update_stack, start_stack and stop_stack, not by \"" +
                       printable_text(action) + "\".",
                   kExitUsage);
}

int update_exit_status(const Args& args, const UpdateTally& tally) {
  std::size_t checked = 0;
  std::size_t unknown = 0;
  bool failed = tally.failed_checks > 0;
  for (const UpdateResult& result : tally.results) {
    failed = failed || is_failure(result.status);
    // Excluded and skipped items were not checked: they count for neither.
    if (result.status == UpdateStatus::kExcluded || result.status == UpdateStatus::kSkipped) {
      continue;
    }
    ++checked;
    if (result.status == UpdateStatus::kUnknown) ++unknown;
  }
  // A failure outranks everything else: errors and outdated items together still give
  // kExitFailure.
  if (failed) return kExitFailure;
  if (!args.check) return kExitOk;
  // One unknown status is no failure, but a check that could tell nothing about anything is.
  if (checked > 0 && unknown == checked) return kExitFailure;
  return tally.outdated > 0 ? kExitOutdated : kExitOk;
}

int finish_update_action(const Args& args, const UpdateTally& tally, const std::string& item_member,
                         Console& console) {
  if (args.json) console.data(update_results_json(tally.results, item_member));
  return update_exit_status(args, tally);
}

}  // namespace pctl
