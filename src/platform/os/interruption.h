#pragma once

#include <chrono>
#include <functional>
#include <string>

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

/// What an interrupted run tells the user before it ends: the lines |report| gives (where each
/// item a watch follows was left), while it is set; none once it is cleared (an empty function).
void set_interruption_report(std::function<std::string()> report);
std::string interruption_report();

/// While one lives, a step that must not be cut in two is under way (a rollback's tag and the
/// recreate after it): the interrupt handler waits for every such step before the process ends.
class UninterruptedStep {
 public:
  UninterruptedStep();
  ~UninterruptedStep();
  UninterruptedStep(const UninterruptedStep&) = delete;
  UninterruptedStep& operator=(const UninterruptedStep&) = delete;
};

/// Waits until no UninterruptedStep lives, or |bound| has passed.
void wait_for_uninterrupted_steps(std::chrono::seconds bound);

}  // namespace pctl
