#include <algorithm>
#include <map>

#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "portainer/maintenance/status_line.h"
#include "portainer/maintenance/update_dialog.h"
#include "portainer/maintenance/update_notice.h"
#include "run/dialog_end.h"
#include "util/name_pattern.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Containers whose name holds "." (task containers of Swarm services) or begins with "runner-"
/// (short-lived CI runners) are never offered for an update.
bool is_offered(const std::string& name) {
  return name.find('.') == std::string::npos && !name.starts_with("runner-");
}

bool remove_value(std::vector<std::string>& values, std::string_view value) {
  auto end = std::remove(values.begin(), values.end(), value);
  bool found = end != values.end();
  values.erase(end, values.end());
  return found;
}

/// The image references of every container whose name begins with |name|, one per line, in the
/// order of the container view.
std::string image_lines(const std::vector<ContainerTriple>& entries, const std::string& name) {
  std::string lines;
  for (const ContainerTriple& entry : entries) {
    if (entry[0].starts_with(name)) lines += printable_text(entry[2]) + "\n";
  }
  return lines;
}

std::string image_status_text(const Json& answer) {
  if (answer.is_object() && answer.contains("Status") && answer["Status"].is_string()) {
    return answer["Status"].get<std::string>();
  }
  return "";
}

}  // namespace

std::optional<std::string> PortainerApi::recreate_container(const std::string& service_id,
                                                            bool pull) {
  Id endpoint = endpoint_id && std::holds_alternative<Id>(*endpoint_id) ? std::get<Id>(*endpoint_id)
                                                                        : get_endpoint_id();
  Json body = Json::object();
  body["pullImage"] = pull;
  try {
    return refusal_reason(_api_send_json("POST",
                                         "/docker/" + std::to_string(endpoint) + "/containers/" +
                                             percent_encode(service_id) + "/recreate",
                                         body, 120));
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
}

PortainerApi::ImageStatusLookup PortainerApi::look_up_image_status(
    OrderedFetch<ApiGetResult>& fetch, std::size_t index) {
  Console& console = platform_.console;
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

bool PortainerApi::take_lookup(const ImageStatusLookup& lookup, UpdateResult& result,
                               UpdateTally& tally) {
  if (lookup.answer) return true;
  if (lookup.failed) ++tally.failed_checks;
  result.status = lookup.failed ? UpdateStatus::kFailed : UpdateStatus::kUnknown;
  result.reason = lookup.reason;
  return false;
}

UpdateTally PortainerApi::update_containers() {
  Console& console = platform_.console;
  const std::string reference = args.endpoint_id.value_or("");
  Key view_key = Key(reference);
  if (std::optional<Id> id = find_endpoint(reference)) view_key = Key(*id);
  const auto* view = std::get_if<ContainerTripleView>(&all_data.containers);
  const auto* found = view != nullptr ? view->find(view_key) : nullptr;
  if (found == nullptr) {
    const std::optional<Id> id = find_endpoint(reference);
    const auto failure = id ? container_list_failures().find(*id) : container_list_failures().end();
    if (failure != container_list_failures().end()) {
      throw FatalError("The containers of endpoint \"" + printable_text(reference) +
                       "\" could not be listed: " + failure->second);
    }
    if (!id) throw no_endpoint_named(printable_text(reference));
    if (!endpoint_is_up(all_data, Key(*id))) {
      throw FatalError("No containers are known for endpoint \"" + printable_text(reference) +
                       "\": it was down when the inventory was loaded.");
    }
    throw FatalError("No containers are known for endpoint \"" + printable_text(reference) +
                     "\": its container list was not loaded.");
  }
  const std::vector<ContainerTriple>& entries = **found;

  std::vector<Choice> offered;
  for (const ContainerTriple& entry : entries) {
    if (is_offered(entry[0])) offered.push_back({entry[1], entry[0]});
  }
  auto [pairs, names, every_id] = offered_items(std::move(offered));

  std::vector<std::string> selection;
  if (!args.service_id) {
    selection = choose_in_update_dialog(
        platform_.terminal, console, pairs,
        "No container chosen: give one with --service-id ID, or --service-id all");
  } else if (*args.service_id == "all") {
    selection = every_id;
  } else {
    if (!names.contains(*args.service_id)) {
      throw FatalError("No container with the id \"" + printable_text(*args.service_id) +
                       "\" is offered for an update on endpoint \"" + printable_text(reference) +
                       "\".");
    }
    selection = {*args.service_id};
  }

  const bool only_check = remove_value(selection, kOnlyCheckMarker);
  // --check is [Check Only] ticked, and --update does not outweigh it.
  const bool pull = !args.check && (args.update || !only_check);
  console.out(pull ? "Checking for updates and pulling updates...\n"
                   : "Checking for updates only...\n");
  if (contains(selection, kAllMarker)) selection = every_id;

  const std::size_t longest = longest_label(pairs);
  const std::string endpoint_label = resolve_reference(Key(reference)).second;
  std::map<std::string, const ContainerTriple*> by_id;
  for (const ContainerTriple& entry : entries) by_id.emplace(entry[1], &entry);
  std::vector<std::string> updates;
  std::vector<std::string> failed;
  UpdateTally tally;
  // The image statuses are asked for ahead (see OrderedFetch), those of the containers that get
  // a status line in the order of their lines; each line, and its recreate, is dealt with in turn.
  std::vector<std::string> paths;
  for (const std::string& container_id : selection) {
    auto named = names.find(container_id);
    if (named == names.end() || is_excluded(args.excluded, named->second)) continue;
    paths.push_back("/docker/" + std::to_string(get_endpoint_id()) + "/containers/" +
                    percent_encode(container_id) + "/image_status?refresh=true");
  }
  OrderedFetch<ApiGetResult> fetch(jobs_, paths.size(), [this, &paths](std::size_t i) {
    return _api_get(paths[i], kImageStatusTimeout);
  });
  std::size_t next_request = 0;
  HiddenCursorGuard cursor(console);
  for (const std::string& container_id : selection) {
    auto entry = by_id.find(container_id);
    UpdateResult& result = tally.results.emplace_back(
        UpdateResult{endpoint_label, entry != by_id.end() ? (*entry->second)[0] : "", container_id,
                     entry != by_id.end() ? std::optional((*entry->second)[2]) : std::nullopt,
                     UpdateStatus::kSkipped, ""});
    auto named = names.find(container_id);
    if (named == names.end()) continue;
    const std::string& name = named->second;
    const std::string shown = printable_text(name);
    if (is_excluded(args.excluded, name)) {
      result.status = UpdateStatus::kExcluded;
      console.out("App " + shown + " excluded\n");
      continue;
    }
    console.begin_line(status_line_start(shown, longest));
    cursor.hidden();

    ImageStatusLookup lookup = look_up_image_status(fetch, next_request++);
    if (!take_lookup(lookup, result, tally)) {
      if (!lookup.stop_run) continue;
      cursor.show();
      tally.completed = false;
      return tally;
    }

    const std::string images = image_lines(entries, name);
    const std::string status = image_status_text(*lookup.answer);
    take_image_status(result, status);
    if (status.empty()) {
      console.err(std::string(kNoStatusMark) + "\n");
      ++tally.failed_checks;
      continue;
    }
    if (status == "outdated") ++tally.outdated;
    if (status != "outdated") {
      console.out(current_image_mark(status) + " " + images);
    } else if (!pull) {
      if (console.out_redraws()) console.out(underlined_redraw(shown, longest));
      updates.push_back(name);
      console.out(std::string(kErrMark) + " " + images);
    } else if (auto refused = recreate_container(container_id, true)) {
      failed.push_back(name);
      result.status = UpdateStatus::kFailed;
      result.reason = "not recreated: " + *refused;
      console.err(std::string(kErrMark) + " not recreated: " + *refused + "\n" + images);
    } else {
      updates.push_back(name);
      result.status = UpdateStatus::kUpdated;
      console.out(std::string(kOkMark) + " " + images);
    }
  }

  if (!updates.empty() || !failed.empty()) {
    gotify_message(update_notice(
        pull ? "Services updated: " : "Services updates available: ", updates, failed));
  }
  cursor.show();
  return tally;
}

}  // namespace pctl
