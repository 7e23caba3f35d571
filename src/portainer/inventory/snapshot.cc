/*
 * Turns an AllData snapshot into JSON. to_json assembles the top-level members from small helpers:
 * one renders the id and name maps, one renders the container inventory in whichever shape the
 * last load left, and one renders each endpoint's stacks. Integer keys become decimal strings
 * through key_text. The status and webhook members are added only once their optional maps exist.
 */
#include "portainer/inventory/snapshot.h"

namespace pctl {
namespace {

Json id_map_json(const OrderedMap<Id, std::string>& map) {
  Json out = Json::object();
  // JSON object keys are strings, so each integer id is written as its decimal text.
  for (const auto& [id, name] : map) out[std::to_string(id)] = name;
  return out;
}

Json name_map_json(const OrderedMap<std::string, Id>& map) {
  Json out = Json::object();
  for (const auto& [name, id] : map) out[name] = id;
  return out;
}

Json containers_json(const ContainerInventory& inventory) {
  Json out = Json::object();
  // std::monostate (nothing loaded yet) matches neither branch and leaves "containers" as {}.
  if (const auto* triples = std::get_if<ContainerTripleView>(&inventory)) {
    for (const auto& [key, list] : *triples) {
      Json rows = Json::array();
      for (const auto& triple : *list)
        rows.push_back(Json::array({triple[0], triple[1], triple[2]}));
      // One shared list sits under both the endpoint's id and its name. Where a name of digits
      // prints like an id, the later assignment overwrites the earlier one; snapshot_text keeps
      // both.
      out[key_text(key)] = std::move(rows);
    }
  } else if (const auto* grouped = std::get_if<StackContainerView>(&inventory)) {
    for (const auto& [endpoint, stacks] : *grouped) {
      Json by_stack = Json::object();
      for (const auto& [stack, names] : stacks) by_stack[stack] = names;
      out[endpoint] = std::move(by_stack);
    }
  }
  return out;
}

}  // namespace

Json stack_pair_json(const StackPair& pair) {
  return {{"by_id", id_map_json(pair.by_id)}, {"by_name", name_map_json(pair.by_name)}};
}

std::string key_text(const Key& key) {
  if (const auto* id = std::get_if<Id>(&key)) return std::to_string(*id);
  // Key holds only an Id or a string, so once the Id case has returned, std::get cannot throw.
  return std::get<std::string>(key);
}

bool endpoint_is_up(const AllData& data, const Key& endpoint) {
  // Before the first endpoint load there is no status map, so every endpoint counts as down.
  const Json* status = data.endpoints_status ? data.endpoints_status->find(endpoint) : nullptr;
  // Only the integer 1 means up: for example a 2, the string "1" or the float 1.0 all count as
  // down.
  return status != nullptr && status->is_number_integer() && status->get<Id>() == 1;
}

Json to_json(const AllData& data) {
  Json out = Json::object();
  out["containers"] = containers_json(data.containers);
  Json stacks = Json::object();
  for (const auto& [key, pair] : data.stacks) {
    stacks[key_text(key)] = stack_pair_json(*pair);
  }
  out["stacks"] = std::move(stacks);
  // Before the first load this prints {} rather than {"by_id": {}, "by_name": {}}.
  out["endpoints"] = data.endpoints_loaded
                         ? Json{{"by_id", id_map_json(data.endpoints.by_id)},
                                {"by_name", name_map_json(data.endpoints.by_name)}}
                         : Json::object();
  out["services"] = Json::object();
  if (data.endpoints_status) {
    Json statuses = Json::object();
    for (const auto& [key, status] : *data.endpoints_status) statuses[key_text(key)] = status;
    out["endpoints_status"] = std::move(statuses);
  }
  if (data.webhooks) {
    Json webhooks = Json::object();
    // The id and name keys share one entry, so the same JSON is copied under both keys.
    for (const auto& [key, entry] : *data.webhooks) webhooks[key_text(key)] = *entry;
    out["webhooks"] = std::move(webhooks);
  }
  return out;
}

}  // namespace pctl
