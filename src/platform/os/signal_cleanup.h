#pragma once

// What a run ended by a signal must undo before the process exits: the programs it started that
// still run, and the folders it is making that are not in place yet. The signal path calls
// end_started_programs_and_remove_unfinished_folders() on its own thread (a sigwait thread, so
// it is not limited to async-signal-safe calls); the registrations come from any thread.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace pctl {

/// A program this process started and waits for.
void note_started_program(pid_t pid);
/// It ended and was reaped.
void forget_started_program(pid_t pid);

/// A folder being made (a clone being staged): removed, with all in it, if a signal ends the run.
void note_unfinished_folder(const std::string& path);
/// The folder was put in place or removed: a signal leaves it alone.
void forget_unfinished_folder(const std::string& path);

/// Ends the noted programs and the programs they started in turn (SIGTERM, then SIGKILL for one
/// still there after |patience|) and waits until they are gone, so none writes into a folder
/// after its removal nor lingers on a connection; then removes the noted folders. Forgets all of
/// them.
void end_started_programs_and_remove_unfinished_folders(
    std::chrono::milliseconds patience = std::chrono::seconds(2));

}  // namespace pctl
