#pragma once

#include "frontend/prompting.h"

namespace pctl {

// The container and service maintenance actions; each returns the exit status.

/// Creates the five Docker secrets on the endpoint, printing Docker's answer for each.
int run_secrets(PromptContext& context);
/// The update actions; with --check, the status says what they found (see update_exit_status).
int run_update_containers(PromptContext& context);
int run_update_service(PromptContext& context);
/// Status 1 when Portainer refused the restart.
int run_restart_service(PromptContext& context);

}  // namespace pctl
