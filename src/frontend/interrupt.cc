#include "frontend/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/os/interruption.h"
#include "platform/platform.h"
#include "platform/terminal/restore.h"

namespace pctl {
namespace {

std::atomic<const char*> current_frame{"start-up"};
std::atomic<Platform*> interrupted_platform{nullptr};

}  // namespace

void set_interrupt_frame(const char* frame) { current_frame.store(frame); }

std::string interrupt_log_message(int signal, const std::string& frame) {
  return "Killed manually " + std::to_string(signal) + ", " + frame;
}

void install_interrupt_handler(Platform& platform) {
  // The waiting thread is started once; a later call only hands it another platform.
  if (interrupted_platform.exchange(&platform) != nullptr) return;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::thread([interrupt] {
    int signal = 0;
    if (sigwait(&interrupt, &signal) != 0) return;
    // First of all: requests made ahead stop starting while the process ends.
    note_interruption();
    Platform& target = *interrupted_platform.load();
    restore_terminal_before_exit();
    target.log.warning(
        interrupt_log_message(signal, std::string("main thread in ") + current_frame.load()));
    target.console.out("\nTerminated by user\n\x1b[?25h\x1b[?2004l");
    ::_exit(0);
  }).detach();
}

}  // namespace pctl
