#pragma once

#include "frontend/prompting.h"

namespace pctl {

// Handlers of the stack and bulk container actions; each returns the exit status.

int create_stack_action(ActionContext& context);
int delete_stack_action(ActionContext& context);
int stop_stack_action(ActionContext& context);
int start_stack_action(ActionContext& context);
int update_stack_action(ActionContext& context);
int stop_containers_action(ActionContext& context);
int start_containers_action(ActionContext& context);
int refresh_status_action(ActionContext& context);
int update_status_action(ActionContext& context);

}  // namespace pctl
