#pragma once

namespace pctl {

/// Whether the user interrupted the run (Ctrl-C). The interrupt handler notes it before it ends
/// the process; from then on requests made ahead of the action's own pace must not start, so the
/// run sends nothing after the interrupt, as one that makes its requests one at a time would not.
void note_interruption();
bool interruption_noted();

/// Forgets a noted interruption: for tests that interrupt one run of several in one process.
void forget_interruption();

}  // namespace pctl
