#include "frontend/update_check.h"

#include <algorithm>
#include <array>

#include "portainer/inventory/json_listing.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {
namespace {

constexpr std::array<const char*, 3> kCheckActions = {"update_containers", "update_service",
                                                      "update_status"};

}  // namespace

void refuse_check_outside_update_actions(const Args& args) {
  if (!args.check || !args.action) return;
  const std::string& action = *args.action;
  if (std::any_of(kCheckActions.begin(), kCheckActions.end(),
                  [&action](const char* name) { return action == name; })) {
    return;
  }
  throw FatalError(
      "--check is taken only by the actions update_containers, update_service and "
      "update_status, not by \"" +
          printable_text(action) + "\".",
      kExitUsage);
}

int update_exit_status(const Args& args, const UpdateTally& tally) {
  if (!args.check) return kExitOk;
  if (tally.failed_checks > 0) return kExitFailure;
  return tally.outdated > 0 ? kExitOutdated : kExitOk;
}

int finish_update_action(const Args& args, const UpdateTally& tally, const std::string& item_member,
                         Console& console) {
  if (args.json) console.data(update_results_json(tally.results, item_member));
  return update_exit_status(args, tally);
}

}  // namespace pctl
