#include "frontend/interrupt.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include "platform/os/interruption.h"
#include "platform/os/signal_cleanup.h"
#include "platform/os/signals.h"
#include "platform/os/watch_board.h"
#include "platform/platform.h"
#include "platform/terminal/restore.h"

namespace pctl {
namespace {

/// The longest the handler waits for a step that must not be cut in two: a recreate's time-out
/// and a little more.
constexpr std::chrono::seconds kLongestUninterruptedStep{150};

std::atomic<const char*> current_frame{"start-up"};
std::atomic<Platform*> interrupted_platform{nullptr};
std::atomic<bool> termination_handled{false};
std::atomic<bool> interrupt_handled{false};

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "SIGINT";
  }
}

/// Ends the run for |signal|. The first signal taken does; one taken later on another waiting
/// thread only waits for the process to end.
[[noreturn]] void end_run_by_signal(int signal) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) wait_for_the_interrupted_run_to_end();
  // First of all: requests made ahead stop starting while the process ends.
  note_interruption();
  // A rollback under way finishes its step (at most a recreate's time-out), so that nothing is
  // left half put back; then the run says where each watched item was left.
  wait_for_uninterrupted_steps(kLongestUninterruptedStep);
  Platform& target = *interrupted_platform.load();
  // Before the folders go: a program still writing into one would make it anew.
  end_started_programs_and_remove_unfinished_folders();
  restore_terminal_before_exit();
  target.log.warning(
      interrupt_log_message(signal, std::string("main thread in ") + current_frame.load()));
  // What a watch was following stays as it was last seen: each such item gets its line.
  const std::string left = watched_items_text();
  if (!left.empty()) {
    std::string logged = left;
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    target.log.warning(logged);
  }
  target.console.out(interrupt_farewell(signal) + left + "\x1b[?25h\x1b[?2004l");
  exit_at_once(interrupt_exit_status(signal));
}

}  // namespace

void set_interrupt_frame(const char* frame) { current_frame.store(frame); }

std::string interrupt_log_message(int signal, const std::string& frame) {
  return "Killed manually " + std::to_string(signal) + ", " + frame;
}

int interrupt_exit_status(int signal) { return signal == SIGINT ? 0 : 128 + signal; }

std::string interrupt_farewell(int signal) {
  if (signal == SIGINT) return "\nTerminated by user\n";
  return std::string("\nTerminated by ") + signal_name(signal) + "\n";
}

void install_termination_handler(Platform& platform) {
  // The waiting threads are started once; a later call only hands them another platform.
  interrupted_platform.store(&platform);
  if (!termination_handled.exchange(true))
    wait_for_signals({SIGTERM, SIGHUP, SIGQUIT}, end_run_by_signal);
}

void install_interrupt_handler(Platform& platform) {
  install_termination_handler(platform);
  if (!interrupt_handled.exchange(true)) wait_for_signals({SIGINT}, end_run_by_signal);
}

}  // namespace pctl
