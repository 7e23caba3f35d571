/*
 * Starts and stops containers on a Portainer endpoint, and gathers the containers of chosen
 * stacks. Starting and stopping both go through send_container_commands. It resolves the endpoint
 * name to its id and posts one Docker start or stop per container on a worker pool, reporting each
 * failure without ending the others. stack_container_names turns stack references into names and
 * asks ahead for each Compose stack's container list through an OrderedFetch. It takes the answers
 * in stack order and stores the result in all_data.containers, grouped by stack.
 */
#include <algorithm>

#include "platform/errors.h"
#include "platform/os/ordered_fetch.h"
#include "platform/os/worker_pool.h"
#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "portainer/inventory/container_lists.h"
#include "util/text.h"

namespace pctl {
namespace {

/// Portainer's stack types: 1 Swarm, 2 Compose.
constexpr int kSwarmStackType = 1;

/// The container names of a Docker container list (without their "/" characters); nullopt when
/// the answer is no list or a record has no name.
std::optional<std::vector<std::string>> container_names(ContainerList list) {
  // An answer that is not a list gives nullopt. So does a single record without a name, which
  // drops the whole list.
  if (!list.usable()) return std::nullopt;
  std::vector<std::string> names;
  for (ContainerFields& record : list.rows) {
    if (!record.name) return std::nullopt;
    names.push_back(std::move(*record.name));
  }
  return names;
}

}  // namespace

void PortainerApi::stop_containers(const std::string& endpoint,
                                   const std::vector<std::string>& containers) {
  // A down endpoint only gets a warning here, and the stop commands are still sent; start makes no
  // such check.
  if (!endpoint_is_up(all_data, endpoint)) {
    platform_.console.out("Endpoint " + printable_text(get_endpoint_name(endpoint)) +
                          " is offline\n");
  }
  send_container_commands(endpoint, containers, false);
}

void PortainerApi::start_containers(const std::string& endpoint,
                                    const std::vector<std::string>& containers) {
  send_container_commands(endpoint, containers, true);
}

void PortainerApi::send_container_commands(const std::string& endpoint,
                                           const std::vector<std::string>& containers, bool start) {
  // With no containers the endpoint is never looked up, so even an unknown name raises no error.
  if (containers.empty()) return;
  // Only names are looked up: an endpoint given as its id text is found only if some endpoint is
  // named that way.
  const Id* id = endpoints.by_name.find(endpoint);
  if (id == nullptr) {
    throw no_endpoint_named(printable_text(endpoint));
  }
  const std::string prefix = "/endpoints/" + std::to_string(*id) + "/docker/containers/";
  const std::string verb = start ? "start" : "stop";
  run_in_pool(kCommandWorkers, containers.size(), [&](std::size_t i) {
    const std::string& container = containers[i];
    platform_.console.out(std::string("    > ") + (start ? "Starting " : "Stopping ") +
                          printable_text(container) + "\n");
    // Every failure is reported per container and swallowed, so one container's failure does not
    // stop the rest of the pool.
    try {
      // Docker's 304 says the container already is as asked: that is done too.
      HttpResponse answer =
          send(make_request("POST", prefix + percent_encode(container) + "/" + verb, 120));
      if (std::optional<std::string> refused = refusal_reason(answer)) {
        // The message shows the raw container name, while the request path above uses its
        // percent-encoded form.
        report_item_failure(
            "    > " + printable_text(container) + ": not " + (start ? "started" : "stopped") +
            ": POST " + printable_text(prefix + container + "/" + verb) + " answered " + *refused);
      }
    } catch (const TransportError& e) {
      report_item_failure("    > " + printable_text(container) + ": no answer to " + verb + ": " +
                          printable_text(e.what()));
    } catch (const std::exception& e) {
      report_item_failure("    > " + printable_text(container) + ": not " +
                          (start ? "started" : "stopped") + ": " + printable_text(e.what()));
    }
  });
}

std::vector<std::string> PortainerApi::stack_container_names(
    const std::string& endpoint, const std::optional<std::vector<std::string>>& references,
    const std::string& command) {
  const Id* id = endpoints.by_name.find(endpoint);
  // The endpoint's stacks are found under its id key.
  const std::shared_ptr<StackPair>* pair = id ? stacks_all.find(*id) : nullptr;
  // Stack ids stand for their names, and each stack is named once.
  const std::optional<std::vector<std::string>> selection =
      references && id ? std::optional(stack_names_for(*references, *id)) : references;
  // When the endpoint is known, the references are turned into stack names. Otherwise they are
  // kept as given, so the not-found lines below still name them. every_stack skips both the
  // per-name check and the filter further down.
  const bool every_stack = selection && selects_all_stacks(*selection);
  if (selection && !every_stack) {
    for (const std::string& wanted : *selection) {
      // An unknown endpoint, or one without stacks, reports every wanted name as missing.
      if (pair == nullptr || !(*pair)->by_name.contains(wanted)) {
        say_stack_not_found(wanted);
      }
    }
  }
  std::vector<std::string> names;
  // Without a selection, no names are returned, and all_data.containers keeps its earlier value
  // because this return comes before it is replaced.
  if (id == nullptr || pair == nullptr || !selection) return names;

  // The list of every stack that gets one is asked for ahead (see OrderedFetch); the stacks are
  // dealt with, printed and logged in their order.
  struct StackStep {
    const std::string* stack;
    std::optional<std::string> path;  // none: a Swarm stack, which gets its line instead
  };
  std::vector<StackStep> steps;
  std::vector<std::string> paths;
  // Steps follow the endpoint's stack order, not the order of the selection.
  for (const auto& [stack, stack_id] : (*pair)->by_name) {
    if (!every_stack &&
        std::find(selection->begin(), selection->end(), stack) == selection->end()) {
      continue;
    }
    const Json* record = loaded_stack_with_id(stack_id, *id);
    // A stack with no loaded record is treated as a Compose stack and listed; only a record whose
    // Type is 1 is skipped.
    if (record != nullptr && record->value("Type", Json()) == Json(kSwarmStackType)) {
      steps.push_back({&stack, std::nullopt});
      continue;
    }
    // paths and steps stay in step: the n-th step that has a path holds paths[n], and next_request
    // counts through them below.
    paths.push_back(stack_container_list_path(*id, stack));
    steps.push_back({&stack, paths.back()});
  }
  OrderedFetch<ContainerList> fetch(jobs_, paths.size(), [this, &paths](std::size_t i) {
    return container_lists_->get(paths[i]);
  });

  StackContainerView view;
  // The new view holds only this endpoint, which is created even if every stack fails, and
  // replaces any earlier container inventory.
  auto& grouped = view[endpoint];
  std::size_t next_request = 0;
  for (const StackStep& step : steps) {
    const std::string& stack = *step.stack;
    if (!step.path) {
      platform_.console.out(" >> Stack " + printable_text(stack) +
                            " is a Swarm stack: its containers are Swarm tasks, which are not " +
                            (command == "start" ? "started" : "stopped") + " one by one (" +
                            command + "_stack " + command + "s the stack).\n");
      continue;
    }
    std::optional<ContainerList> list =
        container_lists_->take(fetch, next_request++, *step.path, true);
    // An absent answer skips the stack without a report here.
    if (!list) continue;
    if (!list->usable()) {
      report_item_failure("The containers of stack " + printable_text(stack) + " on endpoint " +
                          printable_text(endpoint) +
                          " could not be listed: " + container_lists_->unusable(*step.path, *list));
      continue;
    }
    std::optional<std::vector<std::string>> found = container_names(std::move(*list));
    if (!found) {
      // A list with a nameless record goes only to the debug log, and the stack adds no names.
      platform_.log.debug("Exception while getting containers for stack " + stack +
                          " on endpoint " + endpoint + ": no container list");
      continue;
    }
    names.insert(names.end(), found->begin(), found->end());
    // Only stacks that produced names appear in the grouped view.
    grouped.set(stack, std::move(*found));
  }
  all_data.containers = std::move(view);
  return names;
}

}  // namespace pctl
