#pragma once

#include <string>

namespace pctl {

struct Platform;

/// From now on SIGTERM, SIGHUP and SIGQUIT end the program; install_interrupt_handler() adds
/// SIGINT. Each first ends the programs the run started and still waits for (git, say, and what
/// git started) and removes the folders it is making (a clone being staged), then gives the
/// terminal back as it was before a prompt or dialog had it (raw mode off, the alternate screen
/// left), logs "Killed manually {signal number}, {frame}" at WARNING (once the log is open),
/// prints interrupt_farewell(), the items a watch still followed and the state each was last seen
/// in (see watch_board.h), the show-cursor sequence and the bracketed-paste-off sequence,
/// and exits with interrupt_exit_status().
/// Must be called on the main thread before any other thread is started: it blocks these signals
/// in the calling thread (threads started later inherit that) and waits for them on a thread of
/// its own, so the handling code is not limited to async-signal-safe calls. A later call only
/// hands the waiting thread another platform.
void install_termination_handler(Platform& platform);

/// From now on SIGINT ends the program too, with status 0 ("Terminated by user"), as above; the
/// termination handler is installed as well if it is not yet.
void install_interrupt_handler(Platform& platform);

/// Names the point the program has reached, for the interruption's log record.
void set_interrupt_frame(const char* frame);

/// The text of the record that an interruption by |signal| at |frame| writes.
std::string interrupt_log_message(int signal, const std::string& frame);

/// 0 for SIGINT (Ctrl-C is the user's way to stop a run), else 128 + the signal number, as a
/// shell reports a program that the signal killed.
int interrupt_exit_status(int signal);

/// "\nTerminated by user\n" for SIGINT, else "\nTerminated by SIGTERM\n" with the signal's name.
std::string interrupt_farewell(int signal);

}  // namespace pctl
