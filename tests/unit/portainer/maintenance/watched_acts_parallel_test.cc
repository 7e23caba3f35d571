/*
 * Tests that WatchedActs runs each started item watch on its own thread, prints the finished
 * outcomes in item order and cannot be destroyed while a watch is still following. A third test
 * checks that wait_for_uninterrupted_steps blocks while an UninterruptedStep is alive. HeldWatch
 * blocks each follow call on a shared future, so a test decides when every watch ends. Its atomic
 * counter lets the test see that the watches run at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

#include "platform/os/interruption.h"
#include "portainer/maintenance/watched_acts.h"
#include "support/fake_platform.h"

namespace pctl {
namespace watched_acts_test {

/// A watch that ends when the test says, with the outcome it is given.
class HeldWatch : public ItemWatch {
 public:
  // The state set here is what the first test expects interruption_report to list for this watch
  // while it is held.
  HeldWatch(std::shared_future<void> release, WatchOutcome outcome, std::atomic<int>& running)
      : release_(std::move(release)), outcome_(std::move(outcome)), running_(running) {
    set_state("recreated, starting");
  }
  WatchOutcome follow(const WatchPace&) override {
    // Counting before the wait lets a test spin until every watch has entered follow, which proves
    // they are all running at once.
    ++running_;
    release_.wait();
    return outcome_;
  }

 private:
  std::shared_future<void> release_;
  WatchOutcome outcome_;
  // This is a reference to the test's counter, so the test must outlive every HeldWatch.
  std::atomic<int>& running_;
};

// Four items are reserved, but only items 0 and 2 get watches. Item 1 is only passed by reached,
// so its result is never written and stays kUnknown.
TEST(WatchedActsTest, WatchesRunTogetherAndAreReportedInOrderWithWhereTheyStandMeanwhile) {
  testing::FakeClock clock;
  testing::MemoryLog log;
  log.open("/log");
  const WatchPace pace{
      clock, log, std::chrono::seconds(300), std::chrono::seconds(5), std::chrono::seconds(10),
      false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::vector<UpdateResult> results(4);
  std::ostringstream out;
  std::ostringstream err;
  Console console(out, err, false, false);
  {
    WatchedActs watches(pace, 4, 10);
    watches.reached(0);
    watches.start(
        0, "a",
        std::make_unique<HeldWatch>(
            released, WatchOutcome{UpdateStatus::kUpdated, "healthy after 3 s", {}, ""}, running));
    watches.reached(2);  // item 1 got no watch
    watches.start(
        2, "bb",
        std::make_unique<HeldWatch>(
            released,
            WatchOutcome{
                UpdateStatus::kUnhealthy, "unhealthy after 3 s", {"last check: no"}, "unhealthy"},
            running));
    watches.reached(3);
    // Both follow at once, before either ends.
    while (running.load() < 2) std::this_thread::yield();
    // While held, both watches are listed in start order under their names, each with the state
    // their constructor set.
    EXPECT_EQ(interruption_report(), "    a: recreated, starting\n    bb: recreated, starting\n");
    // Releasing before report lets both follow calls return; report then gathers their outcomes.
    release.set_value();
    // report prints each outcome under the noun and count it is given and fills results at each
    // watched item's index. The returned items are in item order, so bb is second.
    const std::vector<WatchedItem> items = watches.report(console, "container", 3, results);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name, "bb");
  }
  // Once the WatchedActs scope has ended, no watch is left in the interruption report.
  EXPECT_EQ(interruption_report(), "");
  // A pipe gets each line whole: the name with its outcome.
  EXPECT_EQ(out.str(),
            "Watching 2 containers after the update (for up to 300 s)...\n"
            "a    ✔ healthy after 3 s\n");
  // The unhealthy outcome and its detail line go to the error stream, while the healthy one goes
  // to out.
  EXPECT_EQ(err.str(), "bb   ✖ unhealthy after 3 s\n    last check: no\n");
  EXPECT_EQ(results[0].status, UpdateStatus::kUpdated);
  EXPECT_EQ(results[1].status, UpdateStatus::kUnknown);
  EXPECT_EQ(results[2].status, UpdateStatus::kUnhealthy);
  EXPECT_EQ(results[2].reason, "unhealthy after 3 s");
}

// The reset runs on another thread so the test can see that it has not returned while the watch is
// held. It is then released and joined, showing destruction waits for the watch.
TEST(WatchedActsTest, ARunThatStopsEarlyStillWaitsForTheWatchesThatStarted) {
  testing::FakeClock clock;
  testing::MemoryLog log;
  const WatchPace pace{
      clock, log, std::chrono::seconds(300), std::chrono::seconds(5), std::chrono::seconds(10),
      false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<bool> destroyed{false};
  std::thread destroyer;
  {
    auto watches = std::make_unique<WatchedActs>(pace, 3, 10);
    watches->start(1, "x", std::make_unique<HeldWatch>(released, WatchOutcome{}, running));
    while (running.load() < 1) std::this_thread::yield();
    destroyer = std::thread([&] {
      watches.reset();
      destroyed = true;
    });
    // The 20 ms gives the destroyer time to finish if it did not wait; destroyed still being false
    // shows that it is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed.load());
    release.set_value();
    destroyer.join();
  }
  EXPECT_TRUE(destroyed.load());
}

// While a step object is alive, a handler on another thread must block. It may return only after
// the step is destroyed, well within its 30 s limit.
TEST(UninterruptedStepTest, TheHandlerWaitsForAStepUnderWay) {
  auto step = std::make_unique<UninterruptedStep>();
  std::atomic<bool> waited{false};
  std::thread handler([&] {
    wait_for_uninterrupted_steps(std::chrono::seconds(30));
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waited.load());
  step.reset();
  handler.join();
  EXPECT_TRUE(waited.load());
  // With none under way it does not wait at all.
  wait_for_uninterrupted_steps(std::chrono::seconds(30));
}

}  // namespace watched_acts_test
}  // namespace pctl
