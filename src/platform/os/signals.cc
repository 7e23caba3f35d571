#include "platform/os/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace pctl {

void wait_for_signals(std::initializer_list<int> signals, void (*on_signal)(int)) {
  sigset_t waited;
  sigemptyset(&waited);
  for (int signal : signals) sigaddset(&waited, signal);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  std::thread([waited, on_signal] {
    // A signal that another waiting thread takes must never reach this one, where it would act
    // by its default (SIGINT is blocked in the main thread only at the end of the start-up).
    sigset_t all_ending;
    sigemptyset(&all_ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&all_ending, signal);
    pthread_sigmask(SIG_BLOCK, &all_ending, nullptr);
    int signal = 0;
    if (sigwait(&waited, &signal) == 0) on_signal(signal);
  }).detach();
}

void exit_at_once(int status) { ::_exit(status); }

}  // namespace pctl
