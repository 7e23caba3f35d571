#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/prompting.h"
#include "portainer/api.h"

namespace pctl {

/// What runs after an action's operation when --launcher is given.
enum class LauncherPause { kNone, kWithLineBreak, kWithoutLineBreak };

/// One row of the action table.
struct Action {
  std::string name;
  std::vector<FieldToAsk> fields;
  /// The handler; returns the exit status.
  int (*handler)(ActionContext& context);
  LauncherPause pause;
  /// A line printed before the fields are asked for; empty for none.
  std::string announcement = {};
  PiholePlace pihole = PiholePlace::kFirst;
};

/// The 18 actions, in the order of the action menu.
const std::vector<Action>& action_table();

/// The row named |name|, or nullptr.
const Action* find_action(const std::string& name);

/// The action menu: a radio list of the action names. Prints "Selected: {name}" and stores the
/// name in args.action; after Cancel the action stays empty. Ctrl-C ends the run with status 0.
void choose_action_from_menu(Args& args, Platform& platform);

/// The delete confirmation: names the stacks the deletion deletes and returns them once --yes or
/// an Enter on the terminal, typed after the question shows, has confirmed. Without --yes and
/// without a terminal the run ends with status 2; end of input deletes nothing and ends it with
/// status 1.
DeletionPlan confirm_stack_deletion(const ActionContext& context);

/// Prompts for the action's fields, runs its handler, then the --launcher pause. A name that is
/// none of the actions (start-up refuses those) runs nothing and ends with status 0.
int dispatch_action(const std::string& name, ActionContext& context);

}  // namespace pctl
