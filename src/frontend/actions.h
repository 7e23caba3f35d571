#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontend/prompting.h"

namespace pctl {

/// What runs after an action's operation when --launcher is given.
enum class LauncherPause { kNone, kWithLineBreak, kWithoutLineBreak };

/// One row of the action table.
struct Action {
  std::string name;
  std::vector<FieldToAsk> fields;
  /// The handler; returns the exit status. Null for an action that this build cannot run yet.
  int (*handler)(ActionContext& context);
  LauncherPause pause;
};

/// The 18 actions, in the order of the action menu.
const std::vector<Action>& action_table();

/// The row named |name|, or nullptr.
const Action* find_action(const std::string& name);

/// The action menu: a radio list of the action names. Prints "Selected: {name}" and stores the
/// name in args.action; after Cancel the action stays empty. Ctrl-C ends the run with status 0.
void choose_action_from_menu(Args& args, Platform& platform);

/// The delete confirmation: one line from standard input. End of input deletes nothing and ends
/// the run with status 1.
void confirm_stack_deletion(const ActionContext& context);

/// Prompts for the action's fields, runs its handler, then the --launcher pause. A name that is
/// none of the actions runs nothing and ends with status 0.
int dispatch_action(const std::string& name, ActionContext& context);

}  // namespace pctl
