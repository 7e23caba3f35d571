#pragma once

namespace pctl {

/// Whether the user interrupted the run (Ctrl-C). The interrupt handler notes it before it ends
/// the process; from then on requests made ahead of the action's own pace must not start, so the
/// run sends nothing after the interrupt, as one that makes its requests one at a time would not.
void note_interruption();
bool interruption_noted();

/// Waits for the interrupt handler to end the process, as a request in flight would: what comes
/// after the interrupt is neither sent nor shown.
[[noreturn]] void wait_for_the_interrupted_run_to_end();

/// Forgets a noted interruption: for tests that interrupt one run of several in one process.
void forget_interruption();

}  // namespace pctl
