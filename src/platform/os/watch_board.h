#pragma once

// What a watch in progress last saw of each item it follows (a stack deploying, a container
// starting), for the lines a run ended by a signal prints: what it sent stays sent, and the user
// learns in which state each item was left. Safe from several threads at once.

#include <string>
#include <vector>

namespace pctl {

/// |item| (a printable name, unique in the run) was last seen in |state|.
void note_watched_item(const std::string& item, const std::string& state);
/// The watch of |item| is over (its outcome has been reported).
void forget_watched_item(const std::string& item);

/// The items still watched, in the order first noted: "    {item}: {state}" each, then the lines
/// of interruption_report(), after a line that introduces them; empty when there are none.
std::string watched_items_text();

}  // namespace pctl
