#include <algorithm>

#include "platform/os/worker_pool.h"
#include "portainer/api.h"
#include "util/text.h"

namespace pctl {
namespace {

constexpr int kStartTimeout = 20;
constexpr int kStopTimeout = 120;
constexpr int kSingleDeleteTimeout = 240;

std::string delete_path(Id stack_id, Id endpoint_id) {
  return "/stacks/" + std::to_string(stack_id) + "?endpointId=" + std::to_string(endpoint_id) +
         "&removeVolumes=true";
}

/// What a start or stop answer says: nullopt for the stack record, else the failure's text.
std::optional<std::string> start_stop_failure(const std::string& body) {
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded()) {
    return "unexpected answer: " + std::string(body.substr(0, 200));
  }
  if (answer.is_object() && answer.contains("Id")) return std::nullopt;
  if (answer.is_object() && answer.contains("message") && answer["message"].is_string()) {
    return answer["message"].get<std::string>();
  }
  return "unexpected answer: " + answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool PortainerApi::start_stack(const std::optional<std::vector<std::string>>& stack,
                               const std::optional<Key>& endpoint) {
  return start_or_stop(true, stack, endpoint);
}

bool PortainerApi::stop_stack(const std::optional<std::vector<std::string>>& stack,
                              const std::optional<Key>& endpoint) {
  platform_.console.out("Stopping stack " + printable_text(stack ? join(*stack, ", ") : "") + "\n");
  return start_or_stop(false, stack, endpoint);
}

bool PortainerApi::start_or_stop(bool start, const std::optional<std::vector<std::string>>& stack,
                                 const std::optional<Key>& endpoint) {
  if (endpoint) {
    if (start) platform_.console.out("Getting endpoint\n");
    get_endpoint(endpoint);
  }
  if (stack) {
    std::vector<Id> ids;
    for (const std::string& element : *stack) {
      std::optional<ResolvedStack> resolved = _resolve_stack_id(element, endpoint);
      if (!resolved) continue;  // get_stack has said that it is not there
      if (const Id* id = std::get_if<Id>(&*resolved)) {
        ids.push_back(*id);
        continue;
      }
      // "all": every stack of the endpoint, in the order of the stack list.
      StackLookup every = get_stack(Key(std::string("all")), endpoint);
      ids.clear();
      for (Id id : std::get<std::vector<Id>>(every)) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
      break;
    }
    stack_ids = ids;
  }

  const Id current = endpoint_id && std::holds_alternative<Id>(*endpoint_id)
                         ? std::get<Id>(*endpoint_id)
                         : get_endpoint_id();
  const auto* pair = stacks_all.find(current);
  const char* verb = start ? "start" : "stop";
  for (Id id : stack_ids) {
    const std::string* found = pair ? (*pair)->by_id.find(id) : nullptr;
    const std::string name = printable_text(found ? *found : std::to_string(id));
    const std::string path =
        "/stacks/" + std::to_string(id) + "/" + verb + "?endpointId=" + std::to_string(current);
    std::optional<std::string> failure;
    try {
      failure = start_stop_failure(_api_post_no_body(path, start ? kStartTimeout : kStopTimeout));
    } catch (const MalformedRequest& e) {
      platform_.console.out(std::string(start ? "Starting" : "Stopping") +
                            " the stack failed: " + printable_text(e.what()) + "\n");
      return false;
    } catch (const TransportError& e) {
      failure = e.what();
    }
    if (failure) {
      platform_.console.out("Stack " + name + " : " + printable_text(*failure) + "\n");
    } else {
      platform_.console.out("Stack " + name + " : " + (start ? "started" : "stopped") + "\n");
    }
  }
  return true;
}

std::string PortainerApi::delete_stack(const std::optional<Key>& endpoint,
                                       const std::optional<std::vector<std::string>>& stack) {
  _resolve_endpoint(endpoint);
  const Id current = std::get<Id>(*endpoint_id);
  if (!stack) return "Done";
  if (selects_all_stacks(*stack)) return _delete_all_stacks(current);
  for (const std::string& element : *stack) {
    platform_.console.out(" >> Deleting stack " + printable_text(element) + " from endpoint " +
                          printable_text(endpoint_name.value_or("")) + "\n");
    std::optional<ResolvedStack> resolved = _resolve_stack_id(element, endpoint);
    if (!resolved || !std::holds_alternative<Id>(*resolved)) continue;
    _delete_single_stack(std::get<Id>(*resolved), current);
  }
  return "Done";
}

std::string PortainerApi::deletion_summary(const std::optional<Key>& endpoint,
                                           const std::vector<std::string>& selection) const {
  const auto [current, name] = resolve_reference(endpoint);
  auto described = [](const std::string& stack, Id id) {
    return printable_text(stack) + " (id " + std::to_string(id) + ")";
  };
  std::vector<std::string> parts;
  if (selects_all_stacks(selection)) {
    if (const auto* pair = stacks_all.find(current)) {
      for (const auto& [id, stack] : (*pair)->by_id) parts.push_back(described(stack, id));
    }
    return "all: " + (parts.empty() ? std::string("none") : join(parts, ", ")) + " on endpoint " +
           printable_text(name);
  }
  for (const std::string& reference : selection) {
    const Json* record = loaded_stack(reference, current);
    parts.push_back(record == nullptr ? printable_text(reference) + " (not found)"
                                      : described((*record)["Name"].get<std::string>(),
                                                  (*record)["Id"].get<Id>()));
  }
  return join(parts, ", ") + " on endpoint " + printable_text(name);
}

std::optional<int> PortainerApi::_delete_single_stack(Id stack_id, Id endpoint) {
  try {
    return _api_delete(delete_path(stack_id, endpoint), kSingleDeleteTimeout);
  } catch (const HttpStatusError& e) {
    if (e.status() == 409) {
      platform_.console.out("Stack with this name may already exist.\n");
    } else {
      platform_.console.out("Error deleting stack: " + printable_text(e.what()) + "\n");
    }
  } catch (const MalformedRequest& e) {
    platform_.console.out("Error deleting stack: " + printable_text(e.what()) + "\n");
  } catch (const TransportError& e) {
    platform_.console.out("Error deleting stack: " + printable_text(e.what()) + "\n");
  }
  return std::nullopt;
}

std::string PortainerApi::_delete_all_stacks(Id endpoint) {
  struct DeleteItem {
    std::string endpoint;
    std::string stack;
    std::string path;
  };
  std::vector<DeleteItem> items;
  for (const Json& record : get_stacks(Key(endpoint))) {
    if (record.value("EndpointId", Json()) != Json(endpoint)) continue;
    items.push_back({get_endpoint_name(endpoint), record.value("Name", ""),
                     delete_path(record["Id"].get<Id>(), endpoint)});
  }
  run_in_pool(kCommandWorkers, items.size(), [&](std::size_t i) {
    const DeleteItem& item = items[i];
    const std::string shown = printable_text(item.stack) + " from " + printable_text(item.endpoint);
    platform_.console.out("Delete stack " + shown + "\n");
    try {
      int status = _api_delete(item.path);
      platform_.log.debug("Deleted stack " + item.stack + " from " + item.endpoint + ": " +
                          std::to_string(status));
    } catch (const std::exception& e) {
      platform_.console.out("Error deleting stack " + shown + ": " + printable_text(e.what()) +
                            "\n");
    }
  });
  return "Done";
}

}  // namespace pctl
