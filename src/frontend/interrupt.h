#pragma once

#include <string>

namespace pctl {

struct Platform;

/// From now on SIGINT ends the program with status 0: it logs "Killed manually 2, {frame}" at
/// WARNING, prints a line break, "Terminated by user", a line break and the show-cursor sequence.
/// Must be called on the main thread before any other thread is started: it blocks SIGINT in the
/// calling thread (threads started later inherit that) and waits for it on a thread of its own,
/// so the handling code is not limited to async-signal-safe calls.
void install_interrupt_handler(Platform& platform);

/// Names the point the program has reached, for the interruption's log record.
void set_interrupt_frame(const char* frame);

/// The text of the record that an interruption by |signal| at |frame| writes.
std::string interrupt_log_message(int signal, const std::string& frame);

}  // namespace pctl
