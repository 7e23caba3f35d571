/*
 * Keeps a mutex-guarded list of watched items and their last states, in first-noted order, and
 * renders it together with the interruption report for a run a signal ends.
 */
#include "platform/os/watch_board.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/os/interruption.h"

namespace pctl {
namespace {

std::mutex board_mutex;
std::vector<std::pair<std::string, std::string>>& board() {
  // A function-local static is built on first use, so it exists before any caller whatever order
  // globals start in.
  static std::vector<std::pair<std::string, std::string>> items;
  return items;
}

// Callers must hold board_mutex.
auto find_item(const std::string& item) {
  return std::find_if(board().begin(), board().end(),
                      [&](const auto& entry) { return entry.first == item; });
}

}  // namespace

void note_watched_item(const std::string& item, const std::string& state) {
  std::lock_guard lock(board_mutex);
  auto found = find_item(item);
  if (found != board().end()) {
    found->second = state;
  } else {
    board().emplace_back(item, state);
  }
}

void forget_watched_item(const std::string& item) {
  std::lock_guard lock(board_mutex);
  auto found = find_item(item);
  if (found != board().end()) board().erase(found);
}

std::string watched_items_text() {
  // The watches that are asked where they stand (an update run's, see interruption.h) come after
  // those that note it here.
  const std::string asked = interruption_report();
  std::lock_guard lock(board_mutex);
  if (board().empty() && asked.empty()) return "";
  std::string text = "Left while being watched, as last seen:\n";
  for (const auto& [item, state] : board()) text += "    " + item + ": " + state + "\n";
  return text + asked;
}

}  // namespace pctl
