/*
 * Ends the run when a prompt is left or no terminal can ask, by throwing what run_main turns into
 * the exit status.
 */
#include "run/dialog_end.h"

#include "run/exit.h"

namespace pctl {

void end_run_cancelled(Console& console) {
  console.out("Cancelled.\n");
  throw ExitRequest{kExitOk};
}

void end_run_interrupted(Console& console) {
  console.out("\n^C received \xE2\x80\x94 exiting cleanly.\n");
  throw ExitRequest{kExitOk};
}

void end_run_unless_accepted(DialogEnd end, Console& console) {
  if (end == DialogEnd::kAccepted) return;
  if (end == DialogEnd::kCancelled) end_run_cancelled(console);
  // end_run_cancelled never returns, so only an interrupted dialog reaches this line.
  end_run_interrupted(console);
}

void require_terminal(const Terminal& terminal, const std::string& message) {
  if (terminal.is_interactive()) return;
  throw FatalError(message, kExitUsage);
}

}  // namespace pctl
