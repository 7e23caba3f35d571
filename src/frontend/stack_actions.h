#pragma once

#include "frontend/prompting.h"

namespace pctl {

// Handlers of the stack and bulk container actions; each returns the exit status.

int create_stack_action(PromptContext& context);
int delete_stack_action(PromptContext& context);
int stop_stack_action(PromptContext& context);
int start_stack_action(PromptContext& context);
int update_stack_action(PromptContext& context);
int stop_containers_action(PromptContext& context);
int start_containers_action(PromptContext& context);
int refresh_status_action(PromptContext& context);
int update_status_action(PromptContext& context);

}  // namespace pctl
