#pragma once

#include <initializer_list>

namespace pctl {

/// Blocks |signals| in the calling thread (and so in the threads it starts from now on) and
/// waits for them on a thread of its own, which calls |on_signal| with the first one it takes,
/// outside any signal handler (so the call is not limited to async-signal-safe functions). That
/// thread blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT for itself, so a signal that another
/// waiting thread takes never reaches it.
void wait_for_signals(std::initializer_list<int> signals, void (*on_signal)(int));

/// Ends the process at once with |status|: no destructor, no atexit handler, no stream flush.
[[noreturn]] void exit_at_once(int status);

}  // namespace pctl
