#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/console.h"
#include "portainer/maintenance/update_watch.h"

namespace pctl {

/// A watched item's name and what it came to, for the Gotify message.
struct WatchedItem {
  std::string name;
  WatchOutcome outcome;
};

/// The watches of one update run. Each starts when its act is answered and is followed on a
/// worker of a pool (run_in_pool, up to |workers| at a time), beside the acts that come after
/// it and the other watches; report() then prints each outcome in the order of the status lines.
/// Destroying the object before report() (a run that stopped early) still waits for the watches
/// that started: no rollback is left half done.
class WatchedActs {
 public:
  /// |items|: the number of items of the run, indexed as their status lines are.
  WatchedActs(const WatchPace& pace, std::size_t items, std::size_t workers);
  WatchedActs(const WatchedActs&) = delete;
  WatchedActs& operator=(const WatchedActs&) = delete;
  ~WatchedActs();

  /// The run has come to item |index|: the items before it that got no watch never will.
  void reached(std::size_t index);
  /// Item |index|, named |name|, was acted on: |watch| follows it from now on.
  void start(std::size_t index, const std::string& name, std::unique_ptr<ItemWatch> watch);

  /// "Watching N {noun}s ..." once, then one line per watched item in order, each begun with its
  /// name filled to |width| and ended once its watch is over (✔, ? or ✖ and the outcome; a failed
  /// one on standard error, with its details); each outcome goes into |results| at its index and
  /// to the log. The watched items in order; none when nothing was watched (nothing printed).
  std::vector<WatchedItem> report(Console& console, std::string_view noun, std::size_t width,
                                  std::vector<UpdateResult>& results);

  /// One line per watched item not yet reported, "    {name}: {where it stands}", for a run
  /// that is interrupted (see watched_items_text).
  std::string states_now() const;

 private:
  struct Slot {
    bool decided = false;
    std::string name;
    std::unique_ptr<ItemWatch> watch;
    std::optional<WatchOutcome> outcome;
    bool reported = false;
  };

  void follow(std::size_t index);
  void close();

  const WatchPace pace_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  bool closed_ = false;
  std::thread pool_;
};

}  // namespace pctl
