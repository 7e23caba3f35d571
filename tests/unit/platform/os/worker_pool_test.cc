#include "platform/os/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pctl {
namespace {

TEST(WorkerPoolTest, RunsEveryJobOnceWithAtMostTheGivenConcurrency) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int peak = 0;
  std::vector<int> runs(25, 0);
  run_in_pool(10, runs.size(), [&](std::size_t i) {
    std::unique_lock lock(mutex);
    ++runs[i];
    peak = std::max(peak, ++running);
    changed.notify_all();
    // Each job waits until ten run at once, which proves the pool is ten wide, and then a while
    // longer for an eleventh that a pool one too wide would start meanwhile.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return peak >= 10; });
    changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return peak > 10; });
    --running;
  });
  EXPECT_EQ(peak, 10);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 25);
}

TEST(WorkerPoolTest, AFailingJobDoesNotStopTheOthersAndIsRethrown) {
  std::atomic<int> done{0};
  EXPECT_THROW(run_in_pool(3, 6,
                           [&](std::size_t i) {
                             if (i == 1) throw std::runtime_error("boom");
                             ++done;
                           }),
               std::runtime_error);
  EXPECT_EQ(done, 5);
  run_in_pool(10, 0, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace pctl
