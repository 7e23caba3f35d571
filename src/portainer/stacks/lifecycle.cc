/*
 * Starts, stops and deletes stacks through Portainer's stack routes. start_or_stop turns the
 * --stack elements into ids kept in stack_ids and posts a start or stop for each. It treats an
 * "already" refusal as done and, with --wait, hands the answered stacks to the stack watch.
 * Deletion takes two steps: plan_deletion resolves the selection against the loaded stack list,
 * and deletion_summary words that plan. delete_stacks then reloads the list and deletes only the
 * planned stacks still there, one by one or, for "all", in a worker pool.
 */
#include <algorithm>

#include "platform/os/worker_pool.h"
#include "portainer/api.h"
#include "portainer/stacks/deploy_state.h"
#include "portainer/stacks/stack_watch.h"
#include "util/text.h"

namespace pctl {
namespace {

// Time-outs for the start, stop and single-delete requests; _delete_all_stacks calls _api_delete
// without one.
constexpr int kStartTimeout = 20;
constexpr int kStopTimeout = 120;
constexpr int kSingleDeleteTimeout = 240;

// For stack 7 on endpoint 3: "/stacks/7?endpointId=3&removeVolumes=true", asking for the stack's
// volumes to be removed as well.
std::string delete_path(Id stack_id, Id endpoint_id) {
  return "/stacks/" + std::to_string(stack_id) + "?endpointId=" + std::to_string(endpoint_id) +
         "&removeVolumes=true";
}

/// What a start or stop answer says: nullopt for the stack record, else the failure's text.
std::optional<std::string> start_stop_failure(const std::string& body) {
  // Parsed without exceptions: a body that is not JSON comes back discarded and is quoted, cut to
  // its first 200 bytes.
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded()) {
    return "unexpected answer: " + std::string(body.substr(0, 200));
  }
  if (answer.is_object() && answer.contains("Id")) return std::nullopt;
  if (answer.is_object() && answer.contains("message") && answer["message"].is_string()) {
    return answer["message"].get<std::string>();
  }
  // Any other JSON, such as an array or an object whose "message" is not a string, is shown whole
  // in compact form.
  return "unexpected answer: " + compact_json(answer);
}

/// True when Portainer's refusal |message| says the stack is already in the state asked for:
/// "A stack with the name 'x' is already running" (a start), "Stack is already active" (a start
/// of a stack whose containers are gone) and "Stack is already inactive" (a stop).
bool already_in_state(const std::string& message, bool start) {
  if (start) {
    // rfind(..., 0) == 0 tests for a prefix: "Stack is already active" must open the message,
    // while "is already running" may stand anywhere after the stack's name.
    return message.find("is already running") != std::string::npos ||
           message.rfind("Stack is already active", 0) == 0;
  }
  return message.rfind("Stack is already inactive", 0) == 0;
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
  // Without |stack|, the ids already in stack_ids from an earlier call are used unchanged.
  if (stack) {
    std::vector<Id> ids;
    for (const std::string& element : *stack) {
      std::optional<ResolvedStack> resolved = _resolve_stack_id(element, endpoint);
      if (!resolved) continue;  // get_stack has said that it is not there
      if (const Id* id = std::get_if<Id>(&*resolved)) {
        // Each stack once: a name and its id, or an id given twice, are one stack.
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
        continue;
      }
      // "all": every stack of the endpoint, in the order of the stack list.
      StackLookup every = get_stack(Key(std::string("all")), endpoint);
      // The element "all" drops the ids collected before it and ends the loop, so later elements
      // are not read: ["web", "all", "db"] gives just the endpoint's stacks.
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
  std::vector<WatchedStack> to_watch;
  for (Id id : stack_ids) {
    const std::string* found = pair ? (*pair)->by_id.find(id) : nullptr;
    const std::string name = printable_text(found ? *found : std::to_string(id));
    const std::string path =
        "/stacks/" + std::to_string(id) + "/" + verb + "?endpointId=" + std::to_string(current);
    std::optional<std::string> failure;
    std::string body;
    // A MalformedRequest ends the whole run with false, while a TransportError becomes this
    // stack's failure and the loop goes on to the next stack.
    try {
      body = _api_post_no_body(path, start ? kStartTimeout : kStopTimeout);
      failure = start_stop_failure(body);
    } catch (const MalformedRequest& e) {
      report_item_failure(std::string(start ? "Starting" : "Stopping") +
                          " the stack failed: " + printable_text(e.what()));
      return false;
    } catch (const TransportError& e) {
      failure = e.what();
    }
    // A refusal because the stack is still deploying is reported, skips the watch, and is tested
    // before the already-in-state case.
    if (failure && is_deploying_refusal(*failure)) {
      report_item_failure(still_deploying_line(found ? *found : std::to_string(id),
                                               start ? "the start" : "the stop", *failure));
      continue;
    }
    // A stack already in the state asked for is no failure: its message is printed as is and, with
    // --wait, it is still watched.
    if (failure && already_in_state(*failure, start)) {
      platform_.console.out("Stack " + name + " : " + printable_text(*failure) + "\n");
    } else if (failure) {
      report_item_failure("Stack " + name + " : " + printable_text(*failure));
      continue;
    } else {
      platform_.console.out("Stack " + name + " : " + (start ? "started" : "stopped") + "\n");
    }
    if (args.wait && !args.dry_run) {
      // The record is looked at as well when the server acts in the background.
      const Json answer = Json::parse(body, nullptr, false);
      // Any phase other than kSettled in the answer means the server still acts in the background,
      // and the watch is told so.
      const bool background = read_deploy_state(answer).phase != DeployPhase::kSettled;
      const Json* record = loaded_stack_with_id(id, current);
      WatchedStack watched = watched_stack_of(record ? *record : answer, background);
      watched.id = id;
      watched.endpoint = current;
      if (watched.name.empty()) watched.name = found ? *found : std::to_string(id);
      to_watch.push_back(std::move(watched));
    }
  }
  // Reached even with nothing to watch; true is returned whatever single stacks failed, as those
  // went through report_item_failure.
  watch_started_or_stopped(*this, platform_, watch_timing, to_watch, start);
  return true;
}

std::string PortainerApi::delete_stack(const std::optional<Key>& endpoint,
                                       const std::optional<std::vector<std::string>>& stack) {
  return delete_stacks(plan_deletion(endpoint, stack.value_or(std::vector<std::string>{})));
}

DeletionPlan PortainerApi::plan_deletion(const std::optional<Key>& endpoint,
                                         const std::vector<std::string>& selection) {
  get_stacks();
  const auto [current, name] = resolve_reference(endpoint);
  DeletionPlan plan{current, name, selects_all_stacks(selection), {}};
  if (plan.every_stack) {
    if (const auto* pair = stacks_all.find(current)) {
      // For "all", each loaded stack of the endpoint enters with its name as reference and always
      // with its id, which _delete_all_stacks relies on when it dereferences entry.id.
      for (const auto& [id, stack] : (*pair)->by_id) plan.entries.push_back({stack, id, stack});
    }
    return plan;
  }
  for (const std::string& reference : selection) {
    const Json* record = loaded_stack(reference, current);
    // A reference matching no loaded stack is kept with no id and an empty name, so the summary
    // shows it as not found.
    const std::optional<Id> id =
        record ? std::optional<Id>((*record)["Id"].get<Id>()) : std::nullopt;
    // Each stack once: a name and its id, or an id given twice, are one stack.
    const bool named_before =
        std::any_of(plan.entries.begin(), plan.entries.end(), [&](const auto& entry) {
          // With an id, entries match by id; without one, by the reference text, so an absent
          // "web" given twice is listed once.
          return id ? entry.id == id : !entry.id && entry.reference == reference;
        });
    if (named_before) continue;
    plan.entries.push_back(
        {reference, id, record ? (*record)["Name"].get<std::string>() : std::string()});
  }
  return plan;
}

std::string PortainerApi::deletion_summary(const DeletionPlan& plan) const {
  std::vector<std::string> parts;
  for (const DeletionPlan::Entry& entry : plan.entries) {
    parts.push_back(entry.id
                        ? printable_text(entry.name) + " (id " + std::to_string(*entry.id) + ")"
                        : printable_text(entry.reference) + " (not found)");
  }
  const std::string where = " on endpoint " + printable_text(plan.endpoint_name);
  if (plan.every_stack) {
    // Examples: "all: web (id 4), db (id 9) on endpoint rack", or "all: none on endpoint rack"
    // when the endpoint has no stacks.
    return "all: " + (parts.empty() ? std::string("none") : join(parts, ", ")) + where;
  }
  return join(parts, ", ") + where;
}

std::string PortainerApi::delete_stacks(const DeletionPlan& plan) {
  // The plan's endpoint becomes the current one, so the reload below and each delete use the
  // endpoint the plan was made for.
  endpoint_id = plan.endpoint;
  endpoint_name = plan.endpoint_name;
  // The stack list as it is after the confirmation: a stack deleted meanwhile is not asked for
  // again, and one created meanwhile is not in the plan.
  get_stacks();
  if (plan.every_stack) return _delete_all_stacks(plan);
  for (const DeletionPlan::Entry& entry : plan.entries) {
    platform_.console.out(" >> Deleting stack " + printable_text(entry.reference) +
                          " from endpoint " + printable_text(plan.endpoint_name) + "\n");
    if (!entry.id) {
      say_stack_not_found(entry.reference);
    } else if (loaded_stack_with_id(*entry.id, plan.endpoint) == nullptr) {
      say_stack_gone(entry, plan);
    } else {
      _delete_single_stack(*entry.id, plan.endpoint);
    }
  }
  return "Done";
}

void PortainerApi::say_stack_gone(const DeletionPlan::Entry& entry,
                                  const DeletionPlan& plan) const {
  platform_.console.out("Stack " + printable_text(entry.name) + " (id " +
                        std::to_string(entry.id.value_or(0)) + ") is no longer on endpoint " +
                        printable_text(plan.endpoint_name) + ": nothing to delete.\n");
}

std::optional<int> PortainerApi::_delete_single_stack(Id stack_id, Id endpoint) {
  try {
    // Returns the answer's status, or nullopt once a failure has been reported; a 409 gets its own
    // message, any other error its text.
    return _api_delete(delete_path(stack_id, endpoint), kSingleDeleteTimeout);
  } catch (const HttpStatusError& e) {
    if (e.status() == 409) {
      report_item_failure("Stack with this name may already exist.");
    } else {
      report_item_failure("Error deleting stack: " + printable_text(e.what()));
    }
  } catch (const MalformedRequest& e) {
    report_item_failure("Error deleting stack: " + printable_text(e.what()));
  } catch (const TransportError& e) {
    report_item_failure("Error deleting stack: " + printable_text(e.what()));
  }
  return std::nullopt;
}

std::string PortainerApi::_delete_all_stacks(const DeletionPlan& plan) {
  struct DeleteItem {
    std::string stack;
    std::string path;
  };
  std::vector<DeleteItem> items;
  for (const DeletionPlan::Entry& entry : plan.entries) {
    if (loaded_stack_with_id(*entry.id, plan.endpoint) == nullptr) {
      say_stack_gone(entry, plan);
      continue;
    }
    items.push_back({entry.name, delete_path(*entry.id, plan.endpoint)});
  }
  const std::string& endpoint = plan.endpoint_name;
  // Deletes run in kCommandWorkers workers; each catches its own error, so one failed delete does
  // not stop the others, and lines of different stacks may interleave.
  run_in_pool(kCommandWorkers, items.size(), [&](std::size_t i) {
    const DeleteItem& item = items[i];
    const std::string shown = printable_text(item.stack) + " from " + printable_text(endpoint);
    platform_.console.out("Delete stack " + shown + "\n");
    try {
      int status = _api_delete(item.path);
      platform_.log.debug("Deleted stack " + item.stack + " from " + endpoint + ": " +
                          std::to_string(status));
    } catch (const std::exception& e) {
      report_item_failure("Error deleting stack " + shown + ": " + printable_text(e.what()));
    }
  });
  return "Done";
}

}  // namespace pctl
