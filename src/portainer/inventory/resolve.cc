/*
 * Resolves endpoint and stack references, given as ids, digit text or names, against the loaded
 * endpoint and stack lists, and reports those it cannot find. Endpoint lookups go through
 * resolve_reference, which throws UnknownEndpoint listing the known names; make_current and its
 * callers also store the result as the current endpoint. Stack lookups read the records get_stacks
 * left in stacks, always within one endpoint.
 */
#include <algorithm>

#include "portainer/api.h"
#include "util/text.h"

namespace pctl {
bool PortainerApi::_is_number(const Key& value) {
  // An Id alternative always counts as a number; text counts only when is_decimal_id_text accepts
  // it.
  if (std::holds_alternative<Id>(value)) return true;
  return is_decimal_id_text(std::get<std::string>(value));
}

std::string PortainerApi::known_endpoint_names() const {
  return endpoints_names.empty() ? "(none)" : printable_text(join(endpoints_names, ", "));
}

UnknownEndpoint PortainerApi::no_endpoint_named(const std::string& shown_name) const {
  return UnknownEndpoint("No endpoint named \"" + shown_name +
                         "\"; known endpoints: " + known_endpoint_names() + ".");
}

void PortainerApi::say_stack_not_found(const std::string& stack) const {
  report_item_failure("Stack not found: " + printable_text(stack),
                      "\x1b[91m\xE2\x9C\x97\x1b[0m >> ");
}

std::pair<Id, std::string> PortainerApi::resolve_reference(
    const std::optional<Key>& reference) const {
  if (!reference) {
    throw UnknownEndpoint("No endpoint given: use --endpoint-id with one of " +
                          known_endpoint_names() + ".");
  }
  if (_is_number(*reference)) {
    std::optional<Id> id = std::holds_alternative<Id>(*reference)
                               ? std::get<Id>(*reference)
                               : whole_number(std::get<std::string>(*reference));
    // Digit text that whole_number cannot turn into an id throws here and is not tried as a name.
    if (!id) {
      throw UnknownEndpoint(
          "Endpoint \"" + printable_text(key_text(*reference)) +
          "\" is not a whole number nor a name; known endpoints: " + known_endpoint_names() + ".");
    }
    const std::string* name = endpoints.by_id.find(*id);
    if (name == nullptr) {
      // No endpoint has that id: the one named so, digits and all, is the one meant.
      const auto* text = std::get_if<std::string>(&*reference);
      // Example: with no endpoint id 12, the text "12" resolves to an endpoint named "12". An Id
      // 12 gets no such fallback and throws.
      if (const Id* named = text ? endpoints.by_name.find(*text) : nullptr) return {*named, *text};
      throw UnknownEndpoint("No endpoint with id " + std::to_string(*id) +
                            "; known endpoints: " + known_endpoint_names() + ".");
    }
    return {*id, *name};
  }
  const std::string& name = std::get<std::string>(*reference);
  const Id* id = endpoints.by_name.find(name);
  if (id == nullptr) {
    throw no_endpoint_named(printable_text(name));
  }
  return {*id, name};
}

// Only UnknownEndpoint becomes nullopt; any other exception propagates.
std::optional<Id> PortainerApi::find_endpoint(const std::string& reference) const {
  try {
    return resolve_reference(Key(reference)).first;
  } catch (const UnknownEndpoint&) {
    return std::nullopt;
  }
}

std::pair<Id, std::string> PortainerApi::make_current(const std::optional<Key>& reference) {
  // resolve_reference throws before the assignments, so a failed lookup leaves the current
  // endpoint unchanged.
  auto resolved = resolve_reference(reference);
  endpoint_id = resolved.first;
  endpoint_name = resolved.second;
  return resolved;
}

Id PortainerApi::get_endpoint_id() {
  std::optional<Key> reference;
  if (args.endpoint_id) reference = *args.endpoint_id;
  return make_current(reference).first;
}

std::string PortainerApi::get_endpoint_name(const Key& endpoint) {
  return make_current(endpoint).second;
}

Id PortainerApi::get_endpoint(const std::optional<Key>& endpoint_id_in) {
  // The endpoint list is reloaded before every resolution.
  get_endpoints();
  return make_current(endpoint_id_in).first;
}

void PortainerApi::_resolve_endpoint(const std::optional<Key>& endpoint_id_in) {
  get_endpoints();
  make_current(endpoint_id_in);
  if (_debug) {
    std::string listing;
    for (const auto& [known_id, known_name] : endpoints.by_id) {
      listing += "  " + std::to_string(known_id) + " = " + printable_text(known_name) + "\n";
    }
    platform_.console.out(
        "Endpoint: " + printable_text(endpoint_id_in ? key_text(*endpoint_id_in) : "") +
        "\nEndpoints:\n" + listing);
  }
}

// For "all", appends every stack id of the endpoint to stack_ids, which is not cleared here, and
// returns it. Otherwise it returns the first record of the endpoint that matches by Id (only for
// an Id key) or by name. When none matches, it reports the stack and returns 1.
StackLookup PortainerApi::get_stack(const std::optional<Key>& stack,
                                    const std::optional<Key>& endpoint_id_in) {
  get_stacks(endpoint_id_in);
  Id id = resolve_reference(endpoint_id_in).first;

  if (stack && *stack == Key(std::string("all"))) {
    for (const Json& record : stacks) {
      if (record.value("EndpointId", Json()) == Json(id))
        stack_ids.push_back(record["Id"].get<Id>());
    }
    return stack_ids;
  }
  for (const Json& record : stacks) {
    if (!record.is_object() || record.value("EndpointId", Json()) != Json(id)) continue;
    const Json record_id = record.value("Id", Json());
    bool by_id =
        stack && std::holds_alternative<Id>(*stack) && record_id == Json(std::get<Id>(*stack));
    const Json record_name = record.value("Name", Json());
    // The name test uses key_text, so an Id key 12 also matches a stack named "12".
    bool by_name =
        stack && record_name.is_string() && record_name.get<std::string>() == key_text(*stack);
    if (by_id || by_name) {
      if (record_id.is_number_integer()) stack_ids.push_back(record_id.get<Id>());
      return record;
    }
  }
  say_stack_not_found(stack ? key_text(*stack) : std::string("None"));
  return 1;
}

const Json* PortainerApi::loaded_stack_with_id(Id stack, Id endpoint) const {
  for (const Json& record : stacks) {
    if (record["EndpointId"].get<Id>() == endpoint && record["Id"].get<Id>() == stack) {
      return &record;
    }
  }
  return nullptr;
}

const Json* PortainerApi::loaded_stack(const std::string& reference, Id endpoint) const {
  // Digit text is tried as an id first, then as a name: "12" finds stack 12 of the endpoint, or
  // else a stack named "12".
  if (std::optional<Id> id =
          is_decimal_id_text(reference) ? whole_number(reference) : std::nullopt) {
    if (const Json* record = loaded_stack_with_id(*id, endpoint)) return record;
  }
  for (const Json& record : stacks) {
    if (record["EndpointId"].get<Id>() == endpoint &&
        record["Name"].get<std::string>() == reference) {
      return &record;
    }
  }
  return nullptr;
}

// A digit reference that matches a stack id becomes that stack's name; other references stay as
// given. Duplicates are dropped and first occurrences keep their order.
std::vector<std::string> PortainerApi::stack_names_for(const std::vector<std::string>& references,
                                                       Id endpoint) const {
  std::vector<std::string> names;
  for (const std::string& reference : references) {
    const Json* record = is_decimal_id_text(reference)
                             ? loaded_stack_with_id(whole_number(reference).value_or(-1), endpoint)
                             : nullptr;
    std::string name = record ? (*record)["Name"].get<std::string>() : reference;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::optional<ResolvedStack> PortainerApi::_resolve_stack_id(
    const Key& stack, const std::optional<Key>& endpoint_id_in) {
  // A number counts as an id only when a stack with that id exists on the resolved endpoint.
  // Anything else is looked up by name through get_stack, which reloads the stacks and reports a
  // stack that is not found.
  if (stack == Key(std::string("all"))) return ResolvedStack(std::string("all"));
  if (_is_number(stack)) {
    // An id names a stack of this endpoint only: the same number on another endpoint is another
    // stack, never to be acted on in this endpoint's name.
    const std::optional<Id> id = whole_number(key_text(stack));
    if (id && loaded_stack_with_id(*id, resolve_reference(endpoint_id_in).first) != nullptr) {
      return ResolvedStack(*id);
    }
  }
  // By name (a stack may be named "12"); get_stack reports one that is not there.
  StackLookup found = get_stack(Key(key_text(stack)), endpoint_id_in);
  if (const Json* record = std::get_if<Json>(&found)) {
    if (record->contains("Id") && (*record)["Id"].is_number_integer()) {
      return ResolvedStack((*record)["Id"].get<Id>());
    }
  }
  return std::nullopt;
}

}  // namespace pctl
