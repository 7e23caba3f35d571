/*
 * Offers an endpoint's containers for an update and recreates the chosen ones. update_containers
 * finds the endpoint's container triples in the loaded inventory, failing with a reason when there
 * are none. It drops task and runner containers, lets choose_update_items pick under
 * kContainerUpdates, builds one UpdateItem per chosen id and hands the run to run_update. The
 * policy acts through recreate_container. Its watch hook is recreate_and_watch. Both ask Portainer
 * to recreate a container, with or without a pull.
 */
#include <map>
#include <set>

#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "portainer/maintenance/container_watch.h"
#include "portainer/maintenance/status_line.h"
#include "portainer/maintenance/update_run.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Containers whose name holds "." (task containers of Swarm services) or begins with "runner-"
/// (short-lived CI runners) are never offered for an update.
bool is_offered(const std::string& name) {
  // For example, "web" is offered, but "web.1.abc" and "runner-42" are not.
  return name.find('.') == std::string::npos && !name.starts_with("runner-");
}

/// The image references of every container whose name begins with |name|, one per line, in the
/// order of the container view.
std::string image_lines(const std::vector<ContainerTriple>& entries, const std::string& name) {
  std::string lines;
  for (const ContainerTriple& entry : entries) {
    // This is a prefix match, so "web" also collects the image of "web-admin".
    if (entry[0].starts_with(name)) lines += printable_text(entry[2]) + "\n";
  }
  return lines;
}

/// With --wait the recreated container is watched until it is healthy or running.
constexpr UpdateWatch kContainerWatch{.act = &recreate_and_watch};

/// A container is recreated, an excluded one skipped unchecked; --update outweighs [Check Only].
constexpr UpdatePolicy kContainerUpdates{
    .noun = "container",
    .collection = "containers",
    .excluded = ExcludedItems::kNotChecked,
    .pulls_unasked = true,
    .dialog_answers_update = false,
    .act = &PortainerApi::recreate_container,
    .refused = "not recreated",
    .done = "",
    .available_prefix = "Services updates available: ",
    .watch = &kContainerWatch,
};

}  // namespace

std::optional<std::string> PortainerApi::recreate_container(const std::string& service_id,
                                                            bool pull) {
  // An endpoint_id that already holds an integer is used directly; a name, or no value, goes
  // through get_endpoint_id.
  Id endpoint = endpoint_id && std::holds_alternative<Id>(*endpoint_id) ? std::get<Id>(*endpoint_id)
                                                                        : get_endpoint_id();
  Json body = Json::object();
  body["pullImage"] = pull;
  try {
    // The result is nullopt on success and the refusal text otherwise; a transport error becomes
    // that text instead of an exception.
    return refusal_reason(_api_send_json("POST",
                                         "/docker/" + std::to_string(endpoint) + "/containers/" +
                                             percent_encode(service_id) + "/recreate",
                                         body, 120));
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
}

UpdateTally PortainerApi::update_containers() {
  Console& console = platform_.console;
  // Without an endpoint argument, the reference is empty text.
  const std::string reference = args.endpoint_id.value_or("");
  Key view_key = Key(reference);
  // The view is keyed by id when the reference resolves to an endpoint, and otherwise by the
  // reference text as a name.
  if (std::optional<Id> id = find_endpoint(reference)) view_key = Key(*id);
  const auto* view = std::get_if<ContainerTripleView>(&all_data.containers);
  const auto* found = view != nullptr ? view->find(view_key) : nullptr;
  // The reasons are checked in order: a failed listing, an unknown endpoint, an endpoint that was
  // down, then a list that was never loaded.
  if (found == nullptr) {
    const std::optional<Id> id = find_endpoint(reference);
    // Listing failures are kept by endpoint id, so an unresolved reference never finds one.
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
  const OfferedItems items = offered_items(std::move(offered));
  // An explicit id must be among the offered containers; "all" is left for choose_update_items to
  // handle.
  if (args.service_id && *args.service_id != "all" && !items.names.contains(*args.service_id)) {
    throw FatalError("No container with the id \"" + printable_text(*args.service_id) +
                     "\" is offered for an update on endpoint \"" + printable_text(reference) +
                     "\".");
  }
  const UpdateChoice choice =
      choose_update_items(platform_.terminal, console, args, items, kContainerUpdates);

  UpdateRun run{get_endpoint_id(), {}, longest_label(items.pairs), choice.pull};
  const std::string endpoint_label = resolve_reference(Key(reference)).second;
  std::map<std::string, const ContainerTriple*> by_id;
  // emplace keeps the first triple when an id appears twice.
  for (const ContainerTriple& entry : entries) by_id.emplace(entry[1], &entry);
  const auto opted_out_here = opted_out_containers_.find(run.endpoint);
  // An endpoint without an opt-out set opts nothing out.
  const std::set<std::string>* opted_out =
      opted_out_here != opted_out_containers_.end() ? &opted_out_here->second : nullptr;
  for (const std::string& container_id : choice.ids) {
    auto entry = by_id.find(container_id);
    auto named = items.names.find(container_id);
    // Every chosen id gets an item, marked kSkipped and carrying whatever name and image the
    // triple gives.
    UpdateItem& item = run.items.emplace_back(UpdateItem{
        container_id, std::nullopt, "",
        UpdateResult{endpoint_label, entry != by_id.end() ? (*entry->second)[0] : "", container_id,
                     entry != by_id.end() ? std::optional((*entry->second)[2]) : std::nullopt,
                     UpdateStatus::kSkipped, ""},
        false});
    // An id that was not offered keeps that skipped item with no name, images or image id.
    if (named == items.names.end()) continue;
    item.name = named->second;
    item.opted_out = opted_out != nullptr && opted_out->contains(container_id);
    // The name is used as a prefix, so containers whose names start with it add their images too.
    item.images = image_lines(entries, named->second);
    if (entry != by_id.end()) item.reference = (*entry->second)[2];
    item.image_id = container_image_id(container_id);
  }
  return run_update(*this, console, jobs_, kContainerUpdates, run);
}

}  // namespace pctl
