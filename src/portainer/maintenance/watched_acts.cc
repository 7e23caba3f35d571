/*
 * Holds one slot per status line under a single mutex and condition variable. The constructor
 * starts a thread that runs a worker pool, and each worker follows one slot index. The driver
 * decides each slot either with start(), which hands it a watch, or by passing it with reached().
 * report() then prints each watched outcome in slot order. The destructor clears the interruption
 * hook, closes every slot and joins that thread.
 */
#include "portainer/maintenance/watched_acts.h"

#include <exception>

#include "platform/os/interruption.h"
#include "platform/os/worker_pool.h"
#include "portainer/maintenance/status_line.h"
#include "util/text.h"

namespace pctl {
namespace {

/// The mark of an outcome: a failure's cross, an unknown's "?", else the tick.
std::string_view outcome_mark(UpdateStatus status) {
  if (is_failure(status)) return kErrMark;
  if (status == UpdateStatus::kUnknown) return kUncheckedMark;
  return kOkMark;
}

}  // namespace

WatchedActs::WatchedActs(const WatchPace& pace, std::size_t items, std::size_t workers)
    : pace_(pace), slots_(items) {
  // The hook captures this, so the destructor clears it before anything else.
  set_interruption_report([this] { return states_now(); });
  // The pool runs on its own thread so that the constructor returns while the workers wait for
  // their slots to be decided.
  pool_ = std::thread([this, items, workers] {
    run_in_pool(workers, items, [this](std::size_t index) { follow(index); });
  });
}

WatchedActs::~WatchedActs() {
  // This keeps an interruption from calling states_now() on an object that is being destroyed.
  set_interruption_report({});
  // Closing wakes every worker still waiting on an undecided slot so that it returns and the join
  // can finish. Watches that already started are followed to their end.
  close();
  if (pool_.joinable()) pool_.join();
}

void WatchedActs::reached(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    // For example, reached(3) marks slots 0, 1 and 2 as decided but not slot 3. Slots without a
    // watch let their workers return. The index is capped at the slot count.
    for (std::size_t i = 0; i < index && i < slots_.size(); ++i) slots_[i].decided = true;
  }
  changed_.notify_all();
}

void WatchedActs::start(std::size_t index, const std::string& name,
                        std::unique_ptr<ItemWatch> watch) {
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_.at(index);
    slot.name = name;
    slot.watch = std::move(watch);
    // The watch and the decided flag change together under the lock, so a worker that wakes always
    // sees the watch.
    slot.decided = true;
  }
  changed_.notify_all();
}

void WatchedActs::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void WatchedActs::follow(std::size_t index) {
  ItemWatch* watch = nullptr;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slots_[index].decided || closed_; });
    watch = slots_[index].watch.get();
  }
  if (watch == nullptr) return;
  WatchOutcome outcome;
  try {
    // The watch runs outside the lock, so start(), report() and states_now() are not blocked while
    // it polls.
    outcome = watch->follow(pace_);
  } catch (const std::exception& e) {
    // A thrown watch still yields an outcome, which keeps report() from waiting on this slot
    // forever.
    outcome.status = UpdateStatus::kUnknown;
    outcome.text = "not watched to the end: " + printable_text(e.what());
  }
  {
    std::lock_guard lock(mutex_);
    slots_[index].outcome = std::move(outcome);
  }
  changed_.notify_all();
}

std::vector<WatchedItem> WatchedActs::report(Console& console, std::string_view noun,
                                             std::size_t width,
                                             std::vector<UpdateResult>& results) {
  // Closing here lets any worker whose slot was never decided return.
  close();
  std::vector<std::size_t> watched;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].watch) watched.push_back(i);
    }
  }
  std::vector<WatchedItem> items;
  if (watched.empty()) return items;
  // With two watched services and a 60 s window, this prints "Watching 2 services after the update
  // (for up to 60 s)...".
  console.out("Watching " + std::to_string(watched.size()) + " " + std::string(noun) +
              (watched.size() == 1 ? "" : "s") + " after the update (for up to " +
              seconds_words(pace_.window) + ")...\n");
  for (std::size_t index : watched) {
    std::string name;
    {
      std::lock_guard lock(mutex_);
      name = slots_[index].name;
    }
    const std::string shown = printable_text(name);
    // The name is printed before the wait, so it stays on screen while the watch runs.
    console.begin_line(status_line_start(shown, width));
    WatchOutcome outcome;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return slots_[index].outcome.has_value(); });
      outcome = *slots_[index].outcome;
      // Once reported, the item is left out of states_now().
      slots_[index].reported = true;
    }
    std::string line = std::string(outcome_mark(outcome.status)) + " " + outcome.text + "\n";
    for (const std::string& detail : outcome.details) line += "    " + detail + "\n";
    const std::string logged = std::string(noun) + " " + shown + ": " + outcome.text;
    if (is_failure(outcome.status)) {
      console.err(line);
      pace_.log.error(logged);
    } else {
      console.out(line);
      pace_.log.info(logged);
    }
    if (index < results.size()) {
      results[index].status = outcome.status;
      // The old reason is cleared when the new status carries none.
      results[index].reason = has_reason(outcome.status) ? outcome.text : "";
    }
    items.push_back({name, std::move(outcome)});
  }
  return items;
}

std::string WatchedActs::states_now() const {
  std::lock_guard lock(mutex_);
  std::string lines;
  for (const Slot& slot : slots_) {
    if (!slot.watch || slot.reported) continue;
    lines += "    " + printable_text(slot.name) + ": " + slot.watch->state_now() + "\n";
  }
  return lines;
}

}  // namespace pctl
