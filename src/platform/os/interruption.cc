#include "platform/os/interruption.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace pctl {
namespace {

std::atomic<bool> interrupted{false};

}  // namespace

void note_interruption() { interrupted.store(true); }

bool interruption_noted() { return interrupted.load(); }

void wait_for_the_interrupted_run_to_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void forget_interruption() { interrupted.store(false); }

}  // namespace pctl
