#pragma once

#include <string>

#include "platform/os/console.h"
#include "platform/terminal/terminal.h"

namespace pctl {

// How a run ends when the user leaves a prompt or dialog, or when nobody is there to ask.

/// Ends the run with status 0 after "Cancelled." (Esc in a dialog or prompt).
[[noreturn]] void end_run_cancelled(Console& console);

/// Ends the run with status 0 after the clean-exit line (Ctrl-C).
[[noreturn]] void end_run_interrupted(Console& console);

/// Returns when the dialog was accepted; otherwise ends the run as end_run_cancelled or
/// end_run_interrupted.
void end_run_unless_accepted(DialogEnd end, Console& console);

/// Ends the run with the usage status and |message| when |terminal| cannot ask the user (standard
/// input is not a terminal).
void require_terminal(const Terminal& terminal, const std::string& message);

}  // namespace pctl
