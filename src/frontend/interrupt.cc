#include "frontend/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <thread>

#include "platform/os/interruption.h"
#include "platform/os/signal_cleanup.h"
#include "platform/platform.h"
#include "platform/terminal/restore.h"

namespace pctl {
namespace {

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
  Platform& target = *interrupted_platform.load();
  // Before the folders go: a program still writing into one would make it anew.
  end_started_programs_and_remove_unfinished_folders();
  restore_terminal_before_exit();
  target.log.warning(
      interrupt_log_message(signal, std::string("main thread in ") + current_frame.load()));
  target.console.out(interrupt_farewell(signal) + "\x1b[?25h\x1b[?2004l");
  ::_exit(interrupt_exit_status(signal));
}

/// Blocks |signals| in the calling thread (and so in the threads it starts from now on) and
/// waits for them on a thread of its own.
void wait_for_signals(std::initializer_list<int> signals) {
  sigset_t waited;
  sigemptyset(&waited);
  for (int signal : signals) sigaddset(&waited, signal);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::thread([waited] {
    // A signal that another waiting thread takes must never reach this one, where it would act
    // by its default (SIGINT is blocked in the main thread only at the end of the start-up).
    sigset_t all_ending;
    sigemptyset(&all_ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&all_ending, signal);
    pthread_sigmask(SIG_BLOCK, &all_ending, nullptr);
    int signal = 0;
    if (sigwait(&waited, &signal) == 0) end_run_by_signal(signal);
  }).detach();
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
  if (!termination_handled.exchange(true)) wait_for_signals({SIGTERM, SIGHUP, SIGQUIT});
}

void install_interrupt_handler(Platform& platform) {
  install_termination_handler(platform);
  if (!interrupt_handled.exchange(true)) wait_for_signals({SIGINT});
}

}  // namespace pctl
