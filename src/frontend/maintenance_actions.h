#pragma once

#include "frontend/prompting.h"

namespace pctl {

// The container and service maintenance actions; each returns the exit status.

/// Creates the five Docker secrets on the endpoint, printing Docker's answer for each.
int secrets_action(ActionContext& context);
/// The update actions; with --check, the status says what they found (see update_exit_status).
int update_containers_action(ActionContext& context);
int update_service_action(ActionContext& context);
/// Status 1 when Portainer refused the restart.
int restart_service_action(ActionContext& context);

}  // namespace pctl
