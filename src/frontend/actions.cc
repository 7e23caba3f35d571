/*
 * Runs the command-line actions through a static table that maps each action name to the fields it
 * needs, its handler and the pause that follows it in launcher mode. dispatch_action finds the
 * row, prints its announcement, prompts for missing fields, runs the handler and then pauses. When
 * no action was given, choose_action_from_menu fills args.action from a radio list. The listing
 * handlers write either JSON to the console's data channel or readable text.
 * confirm_stack_deletion fixes the deletion plan before asking, so the stacks deleted are exactly
 * the ones shown.
 */
#include "frontend/actions.h"

#include "frontend/maintenance_actions.h"
#include "frontend/stack_actions.h"
#include "frontend/startup.h"
#include "frontend/version.h"
#include "platform/platform.h"
#include "portainer/api.h"
#include "portainer/inventory/json_listing.h"
#include "run/dialog_end.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {
namespace {

// Shared field rows, reused across the table so that actions asking for the same field ask it the
// same way.
const FieldToAsk kSite{"site", "Site"};
const FieldToAsk kEndpoint{"endpoint_id", "Endpoint ID"};
const FieldToAsk kStack{"stack", "Stack name or ID"};
const FieldToAsk kStackMode{"stack_mode", "Stack mode (swarm or compose)"};
const FieldToAsk kDeployMode{"deploy_mode", "Deploy mode (git or upload)"};

// With --json each endpoint becomes {EndpointId, Name}; otherwise a markdown table with names
// passed through printable_text. Rows follow the iteration order of index.by_id.
int list_endpoints_action(ActionContext& context) {
  const EndpointIndex& index = context.client.get_endpoints();
  if (context.args.json) {
    Json document = Json::array();
    for (const auto& [id, name] : index.by_id) {
      document.push_back({{"EndpointId", id}, {"Name", name}});
    }
    context.platform.console.data(listing_json(document));
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& [id, name] : index.by_id) {
    rows.push_back({std::to_string(id), printable_text(name)});
  }
  context.platform.console.out(markdown_table({"EndpointId", "Name"}, rows));
  return kExitOk;
}

int list_stacks_action(ActionContext& context) {
  context.client.print_stacks(context.args);
  return kExitOk;
}

int list_containers_action(ActionContext& context) {
  std::vector<std::string> names = context.client.get_containers();
  if (context.args.json) {
    Json document = Json::array();
    for (const auto& name : names) document.push_back({{"Name", name}});
    context.platform.console.data(listing_json(document));
    return kExitOk;
  }
  // Names are made printable only for the text output; the JSON keeps them as they are.
  for (std::string& name : names) name = printable_text(name);
  context.platform.console.out(join(names, "\n") + "\n");
  return kExitOk;
}

int print_all_data_action(ActionContext& context) {
  const std::string document = snapshot_text(context.client.all_data) + "\n";
  // With --json the document is what a script reads: alone on standard output.
  if (context.args.json) {
    context.platform.console.data(document);
  } else {
    context.platform.console.out(document);
  }
  // A container list that could not be had leaves the document without that endpoint's
  // containers: the run failed, and says why.
  for (const auto& [id, why] : context.client.container_list_failures()) {
    // find gives null for an id the endpoint index does not know, and then the bare id is printed
    // instead of a name.
    const std::string* name = context.client.endpoints.by_id.find(id);
    context.platform.console.err("The containers of endpoint " +
                                 printable_text(name ? *name : std::to_string(id)) +
                                 " could not be listed: " + why + "\n");
  }
  // Any failed container list makes the run fail, even though the document was printed.
  return context.client.container_list_failures().empty() ? kExitOk : kExitFailure;
}

int refresh_environment_action(ActionContext& context) {
  context.client.refresh();
  return kExitOk;
}

}  // namespace

void choose_action_from_menu(Args& args, Platform& platform) {
  // Ends the run with the given message when standard input is no terminal, since the menu needs
  // one.
  require_terminal(
      platform.terminal,
      "No action given: use -a/--action NAME (standard input is not a terminal for the menu).");
  std::vector<Choice> choices;
  for (const auto& action : action_table()) choices.push_back({action.name, action.name});
  RadioAnswer answer = platform.terminal.radio_list(
      std::string("Select one service - version: ") + kVersion, "Choose a service:", choices, 0);
  // An interrupt ends the run; a cancel leaves args.action unchanged.
  if (answer.end == DialogEnd::kInterrupted) end_run_interrupted(platform.console);
  if (answer.end == DialogEnd::kCancelled) {
    platform.console.out("Selected: (nothing, cancelled)\n");
  } else {
    platform.console.out("Selected: " + answer.value + "\n");
    args.action = answer.value;
  }
  clear_screen(platform);
}

DeletionPlan confirm_stack_deletion(const ActionContext& context) {
  // Names and ids as they will be deleted, so a reference that means another stack shows here;
  // exactly these are deleted, whatever the stack list holds once the user has confirmed.
  DeletionPlan plan = context.client.plan_deletion(
      context.args.endpoint_id ? std::optional<Key>(*context.args.endpoint_id) : std::nullopt,
      context.args.stack.value_or(std::vector<std::string>{}));
  const std::string what = "Delete stack " + context.client.deletion_summary(plan);
  if (context.args.yes) {
    context.platform.console.out(what + ": confirmed by --yes\n");
    return plan;
  }
  // Only a person at a terminal confirms: a line that standard input happens to hold is no answer.
  require_terminal(context.platform.terminal,
                   "The confirmation of the deletion is missing: give it with --yes (standard "
                   "input is not a terminal to ask for it).");
  // Only a key pressed once the question shows answers it, not one meant for an earlier question.
  context.platform.terminal.drop_typed_ahead();
  auto line = context.platform.terminal.read_line("\n" + what + ". Press ENTER to continue...");
  // The user may have taken a while: the deletion looks again for the stacks that have gone.
  context.client.stack_list_may_have_changed();
  // No line means end of input: nothing is deleted and the run ends with kExitFailure.
  if (!line) {
    context.platform.console.err("\nDeletion not confirmed; nothing was deleted.\n");
    throw ExitRequest{kExitFailure};
  }
  return plan;
}

const std::vector<Action>& action_table() {
  using P = LauncherPause;
  // Built once on the first call; find_action hands out pointers into this static vector, which
  // stay valid. delete_stack gives an empty announcement only to reach its PiholePlace::kLast.
  static const std::vector<Action> table = {
      {"create_stack",
       {kSite, kEndpoint, kStack, kStackMode, kDeployMode},
       create_stack_action,
       P::kNone},
      {"delete_stack",
       {kSite, kEndpoint, kStack},
       delete_stack_action,
       P::kNone,
       "",
       PiholePlace::kLast},
      {"stop_stack", {kSite, kEndpoint, kStack}, stop_stack_action, P::kNone},
      {"start_stack", {kSite, kEndpoint, kStack}, start_stack_action, P::kNone},
      {"restart_service", {kSite, kEndpoint}, restart_service_action, P::kNone},
      {"update_service", {kSite, kEndpoint}, update_service_action, P::kWithLineBreak},
      {"update_containers", {kSite, kEndpoint}, update_containers_action, P::kNone},
      {"list_stacks", {kSite, kEndpoint}, list_stacks_action, P::kWithoutLineBreak},
      {"update_stack", {kSite, kEndpoint}, update_stack_action, P::kWithLineBreak},
      {"secrets", {kSite, kEndpoint}, secrets_action, P::kNone},
      {"print_all_data", {}, print_all_data_action, P::kWithLineBreak},
      {"list_endpoints", {}, list_endpoints_action, P::kWithLineBreak},
      {"list_containers",
       {kSite, kEndpoint},
       list_containers_action,
       P::kWithLineBreak,
       "Getting containers"},
      {"stop_containers", {kSite, kEndpoint}, stop_containers_action, P::kNone},
      {"start_containers", {}, start_containers_action, P::kNone},
      {"refresh_environment", {}, refresh_environment_action, P::kNone},
      {"refresh_status", {}, refresh_status_action, P::kNone},
      {"update_status", {}, update_status_action, P::kNone},
  };
  return table;
}

const Action* find_action(const std::string& name) {
  // Linear search that returns the first row with the name.
  for (const auto& action : action_table()) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

int dispatch_action(const std::string& name, ActionContext& context) {
  const Action* action = find_action(name);
  // An unknown name does nothing and succeeds.
  if (action == nullptr) return kExitOk;
  if (!action->announcement.empty()) context.platform.console.out(action->announcement + "\n");
  prompt_missing_args(context, action->fields, action->pihole);
  int code = action->handler(context);
  // The pause runs only with --launcher; kWithLineBreak puts an empty line before the prompt. The
  // line read is ignored.
  if (action->pause != LauncherPause::kNone && context.args.launcher) {
    std::string prompt = action->pause == LauncherPause::kWithLineBreak ? "\n" : "";
    context.platform.terminal.read_line(prompt + "Press ENTER to continue...");
  }
  return code;
}

}  // namespace pctl
