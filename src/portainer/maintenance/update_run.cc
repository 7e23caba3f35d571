#include "portainer/maintenance/update_run.h"

#include <algorithm>
#include <memory>

#include "portainer/api.h"
#include "portainer/maintenance/image_check.h"
#include "portainer/maintenance/status_line.h"
#include "portainer/maintenance/update_notice.h"
#include "portainer/maintenance/watched_acts.h"
#include "util/name_pattern.h"
#include "util/text.h"

namespace pctl {
namespace {

/// The answer of image-status request |index| of |fetch| for a status line, or, when there is
/// none, the rest of the line printed (the run goes on) or the line that stops the update run.
struct ImageStatusLookup {
  std::optional<Json> answer;
  bool stop_run = false;
  /// No answer, or an error status other than Portainer's 500 for an unknown status.
  bool failed = false;
  /// Why there is no answer (or, for an engine-side answer that cannot tell, why), for the
  /// --json document.
  std::string reason;
};

ImageStatusLookup look_up_image_status(Console& console, OrderedFetch<ImageCheckAnswer>& fetch,
                                       std::size_t index, ImageChecks& checks,
                                       UpdateResult& result) {
  ImageCheckAnswer answer;
  try {
    answer = fetch.take(index);
    checks.log_answer(result.name, answer);
  } catch (const TransportError& e) {
    const std::string reason = printable_text(e.what());
    console.err("? (" + reason + ")\n");
    return {std::nullopt, false, true, reason};
  } catch (const DataError& e) {
    const std::string reason = printable_text(e.what());
    console.err("Error restarting service: " + reason + "\n");
    return {std::nullopt, true, true, reason};
  }
  result.check = std::string(image_check_way_name(answer.way));
  if (const int* status = std::get_if<int>(&answer.result)) {
    // 500 is Portainer's "could not ask the registry" (and the engine-side check's "cannot
    // tell"): unknown, no failure. Any other status is a check that failed, reported as failures
    // are.
    const std::string line = unknown_status_mark(*status) + "\n";
    if (*status == 500) {
      console.out(line);
    } else {
      console.err(line);
    }
    return {std::nullopt, false, *status != 500,
            answer.reason.empty() ? "status " + std::to_string(*status) : answer.reason};
  }
  return {std::get<Json>(std::move(answer.result)), false, false, std::move(answer.reason)};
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

/// One run of run_update: its status lines and what they found.
class UpdateDriver {
 public:
  UpdateDriver(PortainerApi& api, Console& console, const UpdatePolicy& policy,
               const UpdateRun& run)
      : api_(api), console_(console), policy_(policy), run_(run) {}

  UpdateTally run(std::size_t jobs) {
    console_.out(run_.pull ? "Checking for updates and pulling updates...\n"
                           : "Checking for updates only...\n");
    // The image statuses are asked for ahead (see OrderedFetch), those of the items that get a
    // status line in the order of their lines; each line, and its action, is dealt with in turn.
    const std::vector<const UpdateItem*> checked = checked_items();
    const std::unique_ptr<ImageChecks> checks = api_.new_image_checks();
    OrderedFetch<ImageCheckAnswer> fetch(jobs, checked.size(), [&](std::size_t i) {
      const UpdateItem& item = *checked[i];
      return checks->check(
          run_.endpoint, {std::string(policy_.collection), item.id, item.reference, item.image_id});
    });
    std::size_t next_request = 0;
    HiddenCursorGuard cursor(console_);
    start_watches();
    for (const UpdateItem& item : run_.items) {
      UpdateResult& result = tally_.results.emplace_back(item.result);
      if (watches_) watches_->reached(tally_.results.size() - 1);
      if (!item.name) continue;
      const std::string shown = printable_text(*item.name);
      if (excluded(item) && !checks_excluded()) {
        result.status = UpdateStatus::kExcluded;
        console_.out("App " + shown + " excluded\n");
        continue;
      }
      console_.begin_line(status_line_start(shown, run_.name_width));
      cursor.hidden();
      const ImageStatusLookup lookup =
          look_up_image_status(console_, fetch, next_request++, *checks, result);
      if (!take_lookup(lookup, result, tally_)) {
        if (!lookup.stop_run) continue;
        report_watches();  // what was acted on before the stop is still watched to its end
        cursor.show();
        tally_.completed = false;
        return std::move(tally_);
      }
      end_line(item, image_status_text(*lookup.answer), result);
      // An engine-side "error" says why it could not tell.
      if (result.status == UpdateStatus::kUnknown && !lookup.reason.empty()) {
        result.reason = lookup.reason;
      }
    }
    report_watches();
    // Nothing found and nothing refused: there is nothing to tell.
    if (!found_.empty() || !failed_.empty() || !failed_after_.empty()) {
      api_.gotify_message(
          update_notice(run_.pull ? "Services updated: " : std::string(policy_.available_prefix),
                        found_, failed_, failed_after_));
    }
    cursor.show();
    return std::move(tally_);
  }

 private:
  bool excluded(const UpdateItem& item) const {
    return item.name && (item.opted_out || is_excluded(api_.args.excluded, *item.name));
  }
  bool checks_excluded() const { return policy_.excluded == ExcludedItems::kCheckedNotActed; }

  /// The items that get a status line, and so a check, in their order.
  std::vector<const UpdateItem*> checked_items() const {
    std::vector<const UpdateItem*> checked;
    for (const UpdateItem& item : run_.items) {
      if (!item.name || (excluded(item) && !checks_excluded())) continue;
      checked.push_back(&item);
    }
    return checked;
  }

  /// Ends the status line of |item| after the answer with |status| (empty: none): its mark, and
  /// for an outdated item of a run that pulls the action and its outcome.
  void end_line(const UpdateItem& item, const std::string& status, UpdateResult& result) {
    take_image_status(result, status);
    if (status.empty()) {
      console_.err(std::string(kNoStatusMark) + "\n");
      ++tally_.failed_checks;
      return;
    }
    const bool outdated = status == "outdated";
    const bool is_excluded_item = excluded(item);
    if (outdated && !is_excluded_item) ++tally_.outdated;
    if (!outdated) {
      console_.out(current_image_mark(status) + after_mark(item));
    } else if (!run_.pull) {
      if (console_.out_redraws()) {
        console_.out(underlined_redraw(printable_text(*item.name), run_.name_width));
      }
      found_.push_back(*item.name);
      console_.out(std::string(kErrMark) + after_mark(item));
      if (is_excluded_item) result.status = UpdateStatus::kExcluded;
    } else if (is_excluded_item) {
      // Checked and reported, never acted on: the line ends without a mark.
      result.status = UpdateStatus::kExcluded;
      console_.out("\n");
    } else if (auto refused = act_on(item)) {
      failed_.push_back(*item.name);
      result.status = UpdateStatus::kFailed;
      result.reason = std::string(policy_.refused) + ": " + *refused;
      console_.err(std::string(kErrMark) + " " + result.reason + "\n" + item.images);
    } else {
      found_.push_back(*item.name);
      result.status = UpdateStatus::kUpdated;
      console_.out(std::string(watches_ ? kWatchedMark : kOkMark) + std::string(policy_.done) +
                   after_mark(item));
    }
  }

  // With --wait (see update_watch.h): each act is watched from its answer on, beside the acts
  // after it, and the outcomes are reported once the status lines are done.

  void start_watches() {
    if (!api_.args.wait || api_.args.dry_run || policy_.watch == nullptr || !run_.pull) return;
    watches_ = std::make_unique<WatchedActs>(api_.watch_pace(), run_.items.size(), kCommandWorkers);
  }

  /// The act on |item|, watched with --wait: nullopt when Portainer did it, else why not.
  std::optional<std::string> act_on(const UpdateItem& item) {
    if (!watches_) return (api_.*policy_.act)(item.id, true);
    WatchedAct act = policy_.watch->act(api_, item.id);
    if (std::string* refused = std::get_if<std::string>(&act)) return std::move(*refused);
    watches_->start(tally_.results.size() - 1, *item.name,
                    std::get<std::unique_ptr<ItemWatch>>(std::move(act)));
    return std::nullopt;
  }

  /// The watches' outcomes, each item's line in order; what failed its watch leaves the items
  /// the Gotify message names as updated for those it names as failed after the update.
  void report_watches() {
    if (!watches_) return;
    for (WatchedItem& watched :
         watches_->report(console_, policy_.noun, run_.name_width, tally_.results)) {
      if (!is_failure(watched.outcome.status)) continue;
      std::erase(found_, watched.name);
      failed_after_.push_back(watched.name + " (" + watched.outcome.notice + ")");
    }
  }

  PortainerApi& api_;
  Console& console_;
  const UpdatePolicy& policy_;
  const UpdateRun& run_;
  UpdateTally tally_;
  /// The items found outdated (or acted on), and those whose action was refused.
  std::vector<std::string> found_;
  std::vector<std::string> failed_;
  /// With --wait: the watches, and the items that failed theirs, "name (what happened)".
  std::unique_ptr<WatchedActs> watches_;
  std::vector<std::string> failed_after_;
};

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
  if (selects_all(ticked)) ticked = offered.every_id;
  const bool pull = pulls(policy, args, check_only);
  if (policy.dialog_answers_update) args.update = !check_only;
  return {std::move(ticked), pull};
}

UpdateTally run_update(PortainerApi& api, Console& console, std::size_t jobs,
                       const UpdatePolicy& policy, const UpdateRun& run) {
  return UpdateDriver(api, console, policy, run).run(jobs);
}

}  // namespace pctl
