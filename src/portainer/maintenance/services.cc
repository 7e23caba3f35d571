/*
 * Lists the services of the command line's endpoint and force-updates them. update_service turns
 * each list record with an ID and a Spec.Name into an offered item, checks --service-id against
 * them, lets choose_update_items pick the ids, and hands the run to run_update under
 * kServiceUpdates, whose act is restart_srv. restart_service instead asks for a stack, then for
 * one of the services whose name contains that stack's name, and force-updates it without a pull.
 * Both read the list through services_or_none, which gives nullopt for an endpoint without
 * services and ends the run on any other failure.
 */
#include <algorithm>
#include <map>
#include <set>

#include "portainer/api.h"
#include "portainer/client/json.h"
#include "portainer/client/opt_out_labels.h"
#include "portainer/client/refusal.h"
#include "portainer/maintenance/service_watch.h"
#include "portainer/maintenance/status_line.h"
#include "portainer/maintenance/update_run.h"
#include "run/dialog_end.h"
#include "util/text.h"

namespace pctl {
namespace {

// Gives Spec.Name of a service record, or null when the record, Spec or Name has another shape;
// the pointer is into |record| and lives only as long as it.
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
  // Walks one member down per step; any level that is not an object or lacks the member gives
  // nullopt. Example: {"Spec":{"TaskTemplate":{"ContainerSpec":{"Image":"app:1"}}}} gives "app:1",
  // while an Image that is a number gives nullopt.
  const Json* level = &record;
  for (const char* member : {"Spec", "TaskTemplate", "ContainerSpec", "Image"}) {
    if (!level->is_object() || !level->contains(member)) return std::nullopt;
    level = &(*level)[member];
  }
  if (!level->is_string()) return std::nullopt;
  return level->get<std::string>();
}

/// Whether the service's Spec.Labels hold an opt-out label set to false (see opts_out).
bool service_opts_out(const Json& record) {
  if (!record.is_object() || !record.contains("Spec") || !record["Spec"].is_object()) return false;
  const Json& service_spec = record["Spec"];
  if (!service_spec.contains("Labels") || !service_spec["Labels"].is_object()) return false;
  // Labels whose value is not a string are passed over; the first label that opts_out accepts
  // decides.
  for (const auto& [name, value] : service_spec["Labels"].items()) {
    if (value.is_string() && opts_out(name, value.get_ref<const std::string&>())) return true;
  }
  return false;
}

// Gives the record's ID when it is a string, else null; as with service_name_of, the pointer is
// into |record|.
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
  // A refused request gives a status instead of a body. A 503 counts as an endpoint without
  // services, like an empty list below; any other status ends the run with |refusal|'s text.
  if (const int* status = std::get_if<int>(&result)) {
    if (*status == 503) {
      console.out("No services found on this endpoint.\n");
      return std::nullopt;
    }
    throw FatalError("The services of endpoint " + printable_text(api.endpoint_name.value_or("")) +
                     " could not be listed: " + refusal);
  }
  Json list = std::get<Json>(std::move(result));
  // A body that is not an array ends the run rather than being read as no services.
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

/// With --wait the force-updated service's rollout is watched until it completes.
constexpr UpdateWatch kServiceWatch{.act = &force_update_and_watch};

/// A service is force-updated; an excluded one is checked and reported, never updated. Without
/// the dialog only --update pulls; in it, [Check Only] decides.
constexpr UpdatePolicy kServiceUpdates{
    .noun = "service",
    .collection = "services",
    .excluded = ExcludedItems::kCheckedNotActed,
    .pulls_unasked = false,
    .dialog_answers_update = true,
    .act = &PortainerApi::restart_srv,
    .refused = "not updated",
    .done = " updated",
    .available_prefix = "Service update available: ",
    .watch = &kServiceWatch,
};

}  // namespace

std::optional<std::string> PortainerApi::restart_srv(const std::string& service_id, bool pool) {
  // An endpoint id already held as an Id is used as it is; otherwise get_endpoint_id gives it.
  Id endpoint = endpoint_id && std::holds_alternative<Id>(*endpoint_id) ? std::get<Id>(*endpoint_id)
                                                                        : get_endpoint_id();
  Json body = Json::object();
  body["serviceID"] = service_id;
  // |pool| is sent as pullImage; restart_service passes false, so it asks for no pull.
  body["pullImage"] = pool;
  try {
    // Any text returned is read by callers as the reason the service was not updated.
    return refusal_reason(_api_send_json(
        "PUT", "/endpoints/" + std::to_string(endpoint) + "/forceupdateservice", body, 20));
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
}

UpdateTally PortainerApi::update_service() {
  Console& console = platform_.console;
  // Called for its effect, and its result is dropped; the run below takes its id from endpoint_id.
  get_endpoint_id();
  std::optional<Json> services = services_or_none(*this, console);
  if (args.debug && services) {
    console.out(printable_text(compact_json(*services)) + "\n");
  }
  // Having no services is not an error, but the tally is marked not completed.
  if (!services) {
    UpdateTally none;
    none.completed = false;
    return none;
  }

  std::vector<Choice> offered;
  std::map<std::string, std::optional<std::string>> images;
  std::set<std::string> opted_out;
  // Records without a string ID or Spec.Name are dropped here without a word, unlike in
  // restart_service. Each kept id also records its image (nullopt when the record has none). Only
  // when opt_out_labels_ is set does it also record whether the labels opt the service out.
  for (const Json& record : *services) {
    const Json* id = service_id_of(record);
    const Json* name = service_name_of(record);
    if (id == nullptr || name == nullptr) continue;
    offered.push_back({id->get<std::string>(), *name});
    images.emplace(id->get<std::string>(), service_image_of(record));
    if (opt_out_labels_ && service_opts_out(record)) opted_out.insert(id->get<std::string>());
  }
  const OfferedItems items = offered_items(std::move(offered));
  // A --service-id other than "all" must be one of the offered ids, or the run ends naming it and
  // the endpoint.
  if (args.service_id && *args.service_id != "all" && !items.names.contains(*args.service_id)) {
    throw FatalError("No service with the id \"" + printable_text(*args.service_id) +
                     "\" on endpoint \"" + printable_text(endpoint_name.value_or("")) + "\".");
  }
  const UpdateChoice choice =
      choose_update_items(platform_.terminal, console, args, items, kServiceUpdates);

  // The name column is as wide as the longest offered name, whether or not that item is chosen.
  UpdateRun run{std::get<Id>(*endpoint_id), {}, longest_label(items.pairs), choice.pull};
  for (const std::string& service_id : choice.ids) {
    auto named = items.names.find(service_id);
    // A chosen id that is not among the offered ones is skipped.
    if (named == items.names.end()) continue;
    // Each item starts with an unknown result carrying its endpoint, name, id and image; the image
    // also goes in as plain text, which is empty when the record had none.
    run.items.push_back({service_id, named->second, "",
                         UpdateResult{endpoint_name.value_or(""), named->second, service_id,
                                      images[service_id], UpdateStatus::kUnknown, ""},
                         opted_out.contains(service_id), images[service_id].value_or(""), ""});
  }
  return run_update(*this, console, jobs_, kServiceUpdates, run);
}

bool PortainerApi::restart_service(const std::optional<Key>& endpoint_id_in,
                                   const std::string& /*service_id*/) {
  Console& console = platform_.console;
  std::vector<Choice> stack_pairs;
  // Each stack becomes a choice of its numeric Id as text and its Name; the sort by name is
  // stable, so stacks sharing a name keep their list order.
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
  // Only the shown copy is made printable; stack_pairs keeps the raw names, one of which is
  // matched against the service names below.
  std::vector<Choice> rows = stack_pairs;
  for (Choice& row : rows) row.label = printable_text(row.label);
  RadioAnswer stack_answer =
      platform_.terminal.radio_list("Select one service", "Choose a service:", rows, 0);
  end_run_unless_accepted(stack_answer.end, console);
  std::string stack_name;
  // The chosen stack is found again by its id; when several pairs share that id, the last one
  // gives stack_name.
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
    // Here a record without ID or Spec.Name is reported, then skipped.
    if (id == nullptr || name == nullptr) {
      console.out(std::string("Service record skipped: it has no ") +
                  (id == nullptr ? "ID" : "Spec.Name") + " field.\n");
      continue;
    }
    std::string text = name->get<std::string>();
    // Any name holding the stack name anywhere is offered: for stack "web", both "web_app" and
    // "mywebsite" match.
    if (text.find(stack_name) != std::string::npos) {
      menu.push_back({id->get<std::string>(), printable_text(text)});
    }
  }
  // An empty menu is reported on the error stream, and the command returns false without a second
  // dialog.
  if (menu.empty()) {
    console.err("No service of endpoint " + printable_text(endpoint_name.value_or("")) +
                " has a name containing \"" + printable_text(stack_name) + "\".\n");
    return false;
  }
  RadioAnswer service_answer =
      platform_.terminal.radio_list("Select one service", "Choose a service:", menu, 0);
  end_run_unless_accepted(service_answer.end, console);

  // The report names the service by its id (the dialog's value), made printable.
  const std::string shown = printable_text(service_answer.value);
  // The restart is a force-update without a pull; any reason returned is reported as this
  // service's failure.
  if (auto refused = restart_srv(service_answer.value, false)) {
    report_item_failure("Service " + shown + " : not restarted: " + *refused);
    return false;
  }
  console.out("Service " + shown + " : restarted\n");
  return true;
}

}  // namespace pctl
