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

const Json* service_name_of(const Json& record) {
  if (!record.is_object() || !record.contains("Spec") || !record["Spec"].is_object()) {
    return nullptr;
  }
  const Json& service_spec = record["Spec"];
  if (!service_spec.contains("Name") || !service_spec["Name"].is_string()) return nullptr;
  return &service_spec["Name"];
}

/// The image of the service's tasks (Spec.TaskTemplate.ContainerSpec.Image), when the record
/// holds one.
std::optional<std::string> service_image_of(const Json& record) {
  const Json* level = &record;
  for (const char* member : {"Spec", "TaskTemplate", "ContainerSpec", "Image"}) {
    if (!level->is_object() || !level->contains(member)) return std::nullopt;
    level = &(*level)[member];
  }
  if (!level->is_string()) return std::nullopt;
  return level->get<std::string>();
}

const Json* service_id_of(const Json& record) {
  if (!record.is_object() || !record.contains("ID") || !record["ID"].is_string()) return nullptr;
  return &record["ID"];
}

/// The service list of the command line's endpoint; nullopt (after saying so) when it has none.
/// A list that cannot be had ends the run.
std::optional<Json> services_or_none(PortainerApi& api, Console& console) {
  ApiGetResult result;
  std::string refusal;
  try {
    result = api.get_services(api.endpoint_id, 30, &refusal);
  } catch (const TransportError& e) {
    throw FatalError("The services of endpoint " + printable_text(api.endpoint_name.value_or("")) +
                     " could not be listed: " + printable_text(e.what()));
  } catch (const DataError& e) {
    throw FatalError("The services of endpoint " + printable_text(api.endpoint_name.value_or("")) +
                     " could not be listed: " + printable_text(e.what()));
  }
  if (const int* status = std::get_if<int>(&result)) {
    if (*status == 503) {
      console.out("No services found on this endpoint.\n");
      return std::nullopt;
    }
    throw FatalError("The services of endpoint " + printable_text(api.endpoint_name.value_or("")) +
                     " could not be listed: " + refusal);
  }
  Json list = std::get<Json>(std::move(result));
  if (!list.is_array()) {
    throw FatalError("The services of endpoint " + printable_text(api.endpoint_name.value_or("")) +
                     " could not be listed: the answer is not a list");
  }
  if (list.empty()) {
    console.out("No services found on this endpoint.\n");
    return std::nullopt;
  }
  return list;
}

}  // namespace

std::optional<std::string> PortainerApi::restart_srv(const std::string& service_id, bool pool) {
  Id endpoint = endpoint_id && std::holds_alternative<Id>(*endpoint_id) ? std::get<Id>(*endpoint_id)
                                                                        : get_endpoint_id();
  Json body = Json::object();
  body["serviceID"] = service_id;
  body["pullImage"] = pool;
  try {
    return refusal_reason(_api_send_json(
        "PUT", "/endpoints/" + std::to_string(endpoint) + "/forceupdateservice", body, 20));
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
}

UpdateTally PortainerApi::update_service() {
  Console& console = platform_.console;
  get_endpoint_id();
  std::optional<Json> services = services_or_none(*this, console);
  if (args.debug && services) {
    console.out(printable_text(services->dump(-1, ' ', false, Json::error_handler_t::replace)) +
                "\n");
  }
  if (!services) {
    UpdateTally none;
    none.completed = false;
    return none;
  }

  std::vector<Choice> offered;
  std::map<std::string, std::optional<std::string>> images;
  for (const Json& record : *services) {
    const Json* id = service_id_of(record);
    const Json* name = service_name_of(record);
    if (id == nullptr || name == nullptr) continue;
    offered.push_back({id->get<std::string>(), *name});
    images.emplace(id->get<std::string>(), service_image_of(record));
  }
  auto [pairs, names, every_id] = offered_items(std::move(offered));

  std::vector<std::string> selection;
  if (!args.service_id) {
    selection = choose_in_update_dialog(
        platform_.terminal, console, pairs,
        "No service chosen: give one with --service-id ID, or --service-id all");
    const bool only_check = contains(selection, kOnlyCheckMarker);
    args.update = !only_check;
    std::erase(selection, std::string(kOnlyCheckMarker));
    if (contains(selection, kAllMarker)) selection = every_id;
  } else if (*args.service_id == "all") {
    selection = every_id;
  } else {
    if (!names.contains(*args.service_id)) {
      throw FatalError("No service with the id \"" + printable_text(*args.service_id) +
                       "\" on endpoint \"" + printable_text(endpoint_name.value_or("")) + "\".");
    }
    selection = {*args.service_id};
  }

  // --check is [Check Only] ticked, and --update does not outweigh it.
  const bool pull = args.update && !args.check;
  console.out(pull ? "Checking for updates and pulling updates...\n"
                   : "Checking for updates only...\n");
  const std::size_t longest = longest_label(pairs);
  std::vector<std::string> service_to_update;
  std::vector<std::string> failed;
  UpdateTally tally;
  const Id endpoint = std::get<Id>(*endpoint_id);
  // The image statuses are asked for ahead (see OrderedFetch), in the order of the status lines;
  // each line, and its force update, is dealt with in turn.
  std::vector<std::string> paths;
  for (const std::string& service_id : selection) {
    if (!names.contains(service_id)) continue;
    paths.push_back("/docker/" + std::to_string(endpoint) + "/services/" +
                    percent_encode(service_id) + "/image_status?refresh=true");
  }
  OrderedFetch<ApiGetResult> fetch(jobs_, paths.size(), [this, &paths](std::size_t i) {
    return _api_get(paths[i], kImageStatusTimeout);
  });
  std::size_t next_request = 0;
  HiddenCursorGuard cursor(console);
  for (const std::string& service_id : selection) {
    auto named = names.find(service_id);
    if (named == names.end()) continue;
    const std::string& name = named->second;
    const std::string shown = printable_text(name);
    UpdateResult& result =
        tally.results.emplace_back(UpdateResult{endpoint_name.value_or(""), name, service_id,
                                                images[service_id], UpdateStatus::kUnknown, ""});
    console.begin_line(status_line_start(shown, longest));
    cursor.hidden();

    ImageStatusLookup lookup = look_up_image_status(fetch, next_request++);
    if (!take_lookup(lookup, result, tally)) {
      if (!lookup.stop_run) continue;
      cursor.show();
      tally.completed = false;
      return tally;
    }
    const Json& answer = *lookup.answer;
    if (!answer.is_object() || !answer.contains("Status") || !answer["Status"].is_string()) {
      take_image_status(result, "");
      console.err(std::string(kNoStatusMark) + "\n");
      ++tally.failed_checks;
      continue;
    }
    take_image_status(result, answer["Status"].get<std::string>());
    const bool outdated = answer["Status"] == "outdated";
    // An excluded service is reported, never updated, and no reason for a check to fail.
    const bool excluded = is_excluded(args.excluded, name);
    if (outdated && !excluded) ++tally.outdated;
    if (!outdated) {
      console.out(current_image_mark(answer["Status"].get<std::string>()) + "\n");
    } else if (!pull) {
      if (console.out_redraws()) console.out(underlined_redraw(shown, longest));
      service_to_update.push_back(name);
      console.out(std::string(kErrMark) + "\n");
      if (excluded) result.status = UpdateStatus::kExcluded;
    } else if (excluded) {
      // Excluded services are looked up and reported, never force-updated.
      result.status = UpdateStatus::kExcluded;
      console.out("\n");
    } else if (auto refused = restart_srv(service_id, true)) {
      failed.push_back(name);
      result.status = UpdateStatus::kFailed;
      result.reason = "not updated: " + *refused;
      console.err(std::string(kErrMark) + " not updated: " + *refused + "\n");
    } else {
      service_to_update.push_back(name);
      result.status = UpdateStatus::kUpdated;
      console.out(std::string(kOkMark) + " updated\n");
    }
  }

  // Nothing found and nothing failed: there is nothing to tell.
  if (!service_to_update.empty() || !failed.empty()) {
    gotify_message(update_notice(
        pull ? "Services updated: " : "Service update available: ", service_to_update, failed));
  }
  cursor.show();
  return tally;
}

bool PortainerApi::restart_service(const std::optional<Key>& endpoint_id_in,
                                   const std::string& /*service_id*/) {
  Console& console = platform_.console;
  std::vector<Choice> stack_pairs;
  for (const Json& record : get_stacks(endpoint_id_in)) {
    stack_pairs.push_back({std::to_string(record["Id"].get<Id>()), record["Name"]});
  }
  std::stable_sort(stack_pairs.begin(), stack_pairs.end(),
                   [](const Choice& a, const Choice& b) { return a.label < b.label; });
  if (stack_pairs.empty()) {
    console.out("No stacks found on endpoint " + printable_text(endpoint_name.value_or("")) +
                ".\n");
    return false;
  }
  require_terminal(platform_.terminal,
                   "restart_service chooses the stack and the service (standard input is not a "
                   "terminal for the dialog).");
  std::vector<Choice> rows = stack_pairs;
  for (Choice& row : rows) row.label = printable_text(row.label);
  RadioAnswer stack_answer =
      platform_.terminal.radio_list("Select one service", "Choose a service:", rows, 0);
  end_run_unless_accepted(stack_answer.end, console);
  std::string stack_name;
  for (const Choice& pair : stack_pairs) {
    if (pair.value == stack_answer.value) stack_name = pair.label;
  }

  get_endpoint_id();
  std::optional<Json> services = services_or_none(*this, console);
  if (!services) return false;
  std::vector<Choice> menu;
  for (const Json& record : *services) {
    const Json* id = service_id_of(record);
    const Json* name = service_name_of(record);
    if (id == nullptr || name == nullptr) {
      console.out(std::string("Service record skipped: it has no ") +
                  (id == nullptr ? "ID" : "Spec.Name") + " field.\n");
      continue;
    }
    std::string text = name->get<std::string>();
    if (text.find(stack_name) != std::string::npos) {
      menu.push_back({id->get<std::string>(), printable_text(text)});
    }
  }
  if (menu.empty()) {
    console.err("No service of endpoint " + printable_text(endpoint_name.value_or("")) +
                " has a name containing \"" + printable_text(stack_name) + "\".\n");
    return false;
  }
  RadioAnswer service_answer =
      platform_.terminal.radio_list("Select one service", "Choose a service:", menu, 0);
  end_run_unless_accepted(service_answer.end, console);

  const std::string shown = printable_text(service_answer.value);
  if (auto refused = restart_srv(service_answer.value, false)) {
    report_item_failure("Service " + shown + " : not restarted: " + *refused);
    return false;
  }
  console.out("Service " + shown + " : restarted\n");
  return true;
}

}  // namespace pctl
