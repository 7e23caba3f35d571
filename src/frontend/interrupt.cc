#include "frontend/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/os/interruption.h"
#include "platform/os/signal_cleanup.h"
#include "platform/platform.h"
#include "platform/terminal/restore.h"

namespace pctl {
namespace {

std::atomic<const char*> current_frame{"start-up"};
std::atomic<Platform*> interrupted_platform{nullptr};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

void install_interrupt_handler(Platform& platform) {
  // The waiting thread is started once; a later call only hands it another platform.
  if (interrupted_platform.exchange(&platform) != nullptr) return;
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread([ending] {
    int signal = 0;
    if (sigwait(&ending, &signal) != 0) return;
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
  }).detach();
}

}  // namespace pctl
