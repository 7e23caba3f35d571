#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "portainer/client/id.h"
#include "portainer/client/json.h"
#include "portainer/client/ordered_map.h"

namespace pctl {

/// A key of the per-endpoint maps: an integer id or a text name. An id never equals a name, even
/// one made of digits.
using Key = std::variant<Id, std::string>;

/// The key as it is printed: ids as decimal text.
std::string key_text(const Key& key);

/// Endpoints by id and by name, in the order of the endpoint list.
struct EndpointIndex {
  OrderedMap<Id, std::string> by_id;
  OrderedMap<std::string, Id> by_name;
};

/// The stacks of one endpoint, by id and by name.
struct StackPair {
  OrderedMap<Id, std::string> by_id;
  OrderedMap<std::string, Id> by_name;
};

/// Per endpoint (under its id and its name, sharing one value): its stacks.
using StackIndex = OrderedMap<Key, std::shared_ptr<StackPair>>;

/// Per endpoint (under its id and its name, sharing one value): "webhook" (always an empty
/// object), then stack name to webhook token.
using WebhookIndex = OrderedMap<Key, std::shared_ptr<Json>>;

/// Endpoint id and name to the endpoint's Status (1 = up).
using StatusMap = OrderedMap<Key, Json>;

/// [container name, container id, image].
using ContainerTriple = std::array<std::string, 3>;

/// Per endpoint (under its name and its id, sharing one value): its containers as triples.
using ContainerTripleView = OrderedMap<Key, std::shared_ptr<std::vector<ContainerTriple>>>;

/// Endpoint name to stack name to the names of the stack's containers.
using StackContainerView =
    OrderedMap<std::string, OrderedMap<std::string, std::vector<std::string>>>;

/// The container inventory in the shape the last load left: nothing yet, triples, or grouped by
/// stack.
using ContainerInventory = std::variant<std::monostate, ContainerTripleView, StackContainerView>;

/// The inventory snapshot of one site.
struct AllData {
  ContainerInventory containers;
  StackIndex stacks;
  EndpointIndex endpoints;
  bool endpoints_loaded = false;  // until the first endpoint load, "endpoints" prints as {}
  // "services" is always an empty object.
  std::optional<StatusMap> endpoints_status;  // present from the first endpoint load
  std::optional<WebhookIndex> webhooks;       // present from the first stack load
};

/// The snapshot as JSON: containers, stacks, endpoints, services, then endpoints_status and
/// webhooks once loaded; integer keys as decimal strings.
Json to_json(const AllData& data);

/// One endpoint's stacks as JSON: {"by_id": {...}, "by_name": {...}}.
Json stack_pair_json(const StackPair& pair);

/// The snapshot as the text print_all_data shows: to_json's members and layout (two-blank indent,
/// non-ASCII escaped), except that a map keyed by both ids and names keeps every entry in
/// insertion order, even when a name of digits makes a key appear twice.
std::string snapshot_text(const AllData& data);

/// True when the status map of |data| says the endpoint |endpoint| (its id or its name) is up:
/// its Status is the integer 1. False before the first endpoint load and for an unknown endpoint.
bool endpoint_is_up(const AllData& data, const Key& endpoint);

}  // namespace pctl
