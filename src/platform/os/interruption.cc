/*
 * Holds the process-wide interruption state: an atomic flag, a report function guarded by its own
 * mutex, and a count of living UninterruptedStep objects whose destructor wakes waiters.
 */
#include "platform/os/interruption.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pctl {
namespace {

std::atomic<bool> interrupted{false};

std::mutex report_mutex;
std::function<std::string()> report_lines;

std::mutex steps_mutex;
std::condition_variable steps_ended;
int steps_under_way = 0;

}  // namespace

void note_interruption() { interrupted.store(true); }

bool interruption_noted() { return interrupted.load(); }

void wait_for_the_interrupted_run_to_end() {
  // Sleeps forever and never returns; the process ends elsewhere.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void forget_interruption() { interrupted.store(false); }

void set_interruption_report(std::function<std::string()> report) {
  std::lock_guard lock(report_mutex);
  report_lines = std::move(report);
}

std::string interruption_report() {
  std::lock_guard lock(report_mutex);
  // An unset or cleared function gives an empty report.
  return report_lines ? report_lines() : "";
}

UninterruptedStep::UninterruptedStep() {
  std::lock_guard lock(steps_mutex);
  ++steps_under_way;
}

UninterruptedStep::~UninterruptedStep() {
  {
    std::lock_guard lock(steps_mutex);
    --steps_under_way;
  }
  steps_ended.notify_all();
}

void wait_for_uninterrupted_steps(std::chrono::seconds bound) {
  std::unique_lock lock(steps_mutex);
  // The predicate is rechecked on each wakeup, so a step ending while others live does not end the
  // wait; it returns after |bound| even when steps remain.
  steps_ended.wait_for(lock, bound, [] { return steps_under_way == 0; });
}

}  // namespace pctl
