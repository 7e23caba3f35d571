/*
 * Turns each stack and bulk-container action into calls on the Portainer client, taking the
 * endpoint and stacks from the parsed arguments in the context. Most handlers return success once
 * the client call returns; a failed item shows only through the client, which the caller checks
 * afterwards. Handlers that need an endpoint stop with a fatal error when none was given, while
 * the others pass an empty reference on to the client. Only the status update takes its exit
 * status from what it found.
 */
#include "frontend/stack_actions.h"

#include "frontend/actions.h"
#include "frontend/update_check.h"
#include "platform/platform.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {
namespace {

// Null when no endpoint was given, for the client calls that accept a missing one.
std::optional<Key> endpoint_reference(const Args& args) {
  if (!args.endpoint_id) return std::nullopt;
  return Key(*args.endpoint_id);
}

// The returned reference points into args, so it stays valid only as long as they do.
const std::string& required_endpoint(const Args& args) {
  if (!args.endpoint_id) throw FatalError("No endpoint given: use -e/--endpoint-id NAME.");
  return *args.endpoint_id;
}

}  // namespace

int create_stack_action(ActionContext& context) {
  const Args& args = context.args;
  context.client.create_stack(required_endpoint(args),
                              args.stack.value_or(std::vector<std::string>{}), args.deploy_mode,
                              args.autostart, args.stack_mode.value_or("swarm"));
  return kExitOk;
}

int delete_stack_action(ActionContext& context) {
  context.client.delete_stacks(confirm_stack_deletion(context));
  return kExitOk;
}

int stop_stack_action(ActionContext& context) {
  context.client.stop_stack(context.args.stack, endpoint_reference(context.args));
  return kExitOk;
}

int start_stack_action(ActionContext& context) {
  context.client.start_stack(context.args.stack, endpoint_reference(context.args));
  return kExitOk;
}

int update_stack_action(ActionContext& context) {
  context.client.update_stack(context.args);
  return kExitOk;
}

int stop_containers_action(ActionContext& context) {
  PortainerApi& client = context.client;
  const std::string name = client.get_endpoint_name(Key(required_endpoint(context.args)));
  // An offline endpoint is reported but not treated as a failure: the action still returns
  // success.
  if (!endpoint_is_up(client.all_data, name)) {
    context.platform.console.out("Endpoint " + printable_text(name) + " is offline\n");
    return kExitOk;
  }
  context.platform.console.out("Stopping containers on " + printable_text(name) + "\n");
  client.stop_containers(name, client.stack_container_names(name, context.args.stack));
  return kExitOk;
}

int start_containers_action(ActionContext& context) {
  PortainerApi& client = context.client;
  context.platform.console.out("Starting containers\n");
  const std::string name = client.get_endpoint_name(Key(required_endpoint(context.args)));
  client.start_containers(name, client.stack_container_names(name, context.args.stack, "start"));
  return kExitOk;
}

int refresh_status_action(ActionContext& context) {
  context.client.refresh_status(context.args);
  return kExitOk;
}

int update_status_action(ActionContext& context) {
  PortainerApi& client = context.client;
  const Key endpoint(required_endpoint(context.args));
  if (!context.args.stack) throw FatalError("No stack given: use -s/--stack NAME (or all).");
  std::vector<std::string> names = *context.args.stack;
  // A selection meaning all (the error text offers "all") is replaced by every stack the index
  // holds for the endpoint, in by_name order; an endpoint absent from the index leaves the list
  // empty.
  if (selects_all_stacks(names)) {
    names.clear();
    Id id = client.get_endpoint(endpoint);
    if (const auto* pair = client.stacks_all.find(id)) {
      for (const auto& [stack, stack_id] : (*pair)->by_name) names.push_back(stack);
    }
  }
  UpdateTally tally = client.update_status(endpoint, names);
  return finish_update_action(context.args, tally, "stack", context.platform.console);
}

}  // namespace pctl
