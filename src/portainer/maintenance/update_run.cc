#include "portainer/maintenance/update_run.h"

#include <algorithm>

#include "portainer/maintenance/status_line.h"
#include "portainer/maintenance/update_notice.h"
#include "util/name_pattern.h"
#include "util/text.h"

namespace pctl {
namespace {

/// How long the image-status request of a status line may keep Portainer (and its registry)
/// waiting.
constexpr int kImageStatusTimeout = 20;

/// The answer of image-status request |index| of |fetch| for a status line, or, when there is
/// none, the rest of the line printed (the run goes on) or the line that stops the update run.
struct ImageStatusLookup {
  std::optional<Json> answer;
  bool stop_run = false;
  /// No answer, or an error status other than Portainer's 500 for an unknown status.
  bool failed = false;
  /// Why there is no answer, for the --json document.
  std::string reason;
};

ImageStatusLookup look_up_image_status(Console& console, OrderedFetch<ApiGetResult>& fetch,
                                       std::size_t index) {
  ApiGetResult result;
  try {
    result = fetch.take(index);
  } catch (const TransportError& e) {
    const std::string reason = printable_text(e.what());
    console.err("? (" + reason + ")\n");
    return {std::nullopt, false, true, reason};
  } catch (const DataError& e) {
    const std::string reason = printable_text(e.what());
    console.err("Error restarting service: " + reason + "\n");
    return {std::nullopt, true, true, reason};
  }
  if (const int* status = std::get_if<int>(&result)) {
    // 500 is Portainer's "could not ask the registry": unknown, no failure. Any other status is
    // a check that failed, reported as failures are.
    const std::string line = unknown_status_mark(*status) + "\n";
    if (*status == 500) {
      console.out(line);
    } else {
      console.err(line);
    }
    return {std::nullopt, false, *status != 500, "status " + std::to_string(*status)};
  }
  return {std::get<Json>(std::move(result)), false, false, ""};
}

/// True when |lookup| holds an answer; otherwise counts a failed check in |tally| and makes
/// |result| failed (unknown for Portainer's 500) with the reason.
bool take_lookup(const ImageStatusLookup& lookup, UpdateResult& result, UpdateTally& tally) {
  if (lookup.answer) return true;
  if (lookup.failed) ++tally.failed_checks;
  result.status = lookup.failed ? UpdateStatus::kFailed : UpdateStatus::kUnknown;
  result.reason = lookup.reason;
  return false;
}

/// The answer's status text; empty when it holds none.
std::string image_status_text(const Json& answer) {
  if (answer.is_object() && answer.contains("Status") && answer["Status"].is_string()) {
    return answer["Status"].get<std::string>();
  }
  return "";
}

/// What follows a mark: the item's image lines, the first on the mark's line, or the line break
/// when it shows none.
std::string after_mark(const UpdateItem& item) {
  return item.images.empty() ? "\n" : " " + item.images;
}

}  // namespace

bool pulls(const UpdatePolicy& policy, const Args& args, std::optional<bool> check_only_ticked) {
  if (args.check) return false;
  if (!check_only_ticked) return args.update || policy.pulls_unasked;
  return !*check_only_ticked || (args.update && !policy.dialog_answers_update);
}

UpdateChoice choose_update_items(Terminal& terminal, Console& console, Args& args,
                                 const OfferedItems& offered, const UpdatePolicy& policy) {
  if (args.service_id) {
    return {
        *args.service_id == "all" ? offered.every_id : std::vector<std::string>{*args.service_id},
        pulls(policy, args, std::nullopt)};
  }
  std::vector<std::string> ticked =
      choose_in_update_dialog(terminal, console, offered.pairs,
                              "No " + std::string(policy.noun) +
                                  " chosen: give one with --service-id ID, or --service-id all");
  const bool check_only = std::erase(ticked, std::string(kOnlyCheckMarker)) > 0;
  if (contains(ticked, kAllMarker)) ticked = offered.every_id;
  const bool pull = pulls(policy, args, check_only);
  if (policy.dialog_answers_update) args.update = !check_only;
  return {std::move(ticked), pull};
}

UpdateTally run_update(PortainerApi& api, Console& console, std::size_t jobs,
                       const UpdatePolicy& policy, const UpdateRun& run) {
  console.out(run.pull ? "Checking for updates and pulling updates...\n"
                       : "Checking for updates only...\n");
  auto excluded = [&api](const UpdateItem& item) {
    return item.name && is_excluded(api.args.excluded, *item.name);
  };
  const bool check_excluded = policy.excluded == ExcludedItems::kCheckedNotActed;
  // The image statuses are asked for ahead (see OrderedFetch), those of the items that get a
  // status line in the order of their lines; each line, and its action, is dealt with in turn.
  std::vector<std::string> paths;
  for (const UpdateItem& item : run.items) {
    if (!item.name || (excluded(item) && !check_excluded)) continue;
    paths.push_back("/docker/" + std::to_string(run.endpoint) + "/" +
                    std::string(policy.collection) + "/" + percent_encode(item.id) +
                    "/image_status?refresh=true");
  }
  OrderedFetch<ApiGetResult> fetch(jobs, paths.size(), [&api, &paths](std::size_t i) {
    return api._api_get(paths[i], kImageStatusTimeout);
  });
  std::size_t next_request = 0;
  std::vector<std::string> found;
  std::vector<std::string> failed;
  UpdateTally tally;
  HiddenCursorGuard cursor(console);
  for (const UpdateItem& item : run.items) {
    UpdateResult& result = tally.results.emplace_back(item.result);
    if (!item.name) continue;
    const std::string& name = *item.name;
    const std::string shown = printable_text(name);
    const bool is_excluded_item = excluded(item);
    if (is_excluded_item && !check_excluded) {
      result.status = UpdateStatus::kExcluded;
      console.out("App " + shown + " excluded\n");
      continue;
    }
    console.begin_line(status_line_start(shown, run.name_width));
    cursor.hidden();

    const ImageStatusLookup lookup = look_up_image_status(console, fetch, next_request++);
    if (!take_lookup(lookup, result, tally)) {
      if (!lookup.stop_run) continue;
      cursor.show();
      tally.completed = false;
      return tally;
    }
    const std::string status = image_status_text(*lookup.answer);
    take_image_status(result, status);
    if (status.empty()) {
      console.err(std::string(kNoStatusMark) + "\n");
      ++tally.failed_checks;
      continue;
    }
    const bool outdated = status == "outdated";
    if (outdated && !is_excluded_item) ++tally.outdated;
    if (!outdated) {
      console.out(current_image_mark(status) + after_mark(item));
    } else if (!run.pull) {
      if (console.out_redraws()) console.out(underlined_redraw(shown, run.name_width));
      found.push_back(name);
      console.out(std::string(kErrMark) + after_mark(item));
      if (is_excluded_item) result.status = UpdateStatus::kExcluded;
    } else if (is_excluded_item) {
      // Checked and reported, never acted on: the line ends without a mark.
      result.status = UpdateStatus::kExcluded;
      console.out("\n");
    } else if (auto refused = (api.*policy.act)(item.id, true)) {
      failed.push_back(name);
      result.status = UpdateStatus::kFailed;
      result.reason = std::string(policy.refused) + ": " + *refused;
      console.err(std::string(kErrMark) + " " + result.reason + "\n" + item.images);
    } else {
      found.push_back(name);
      result.status = UpdateStatus::kUpdated;
      console.out(std::string(kOkMark) + std::string(policy.done) + after_mark(item));
    }
  }

  // Nothing found and nothing refused: there is nothing to tell.
  if (!found.empty() || !failed.empty()) {
    api.gotify_message(update_notice(
        run.pull ? "Services updated: " : std::string(policy.available_prefix), found, failed));
  }
  cursor.show();
  return tally;
}

}  // namespace pctl
