/*
 * Tests OrderedFetch, which runs a fetch callback over indices 0 to n-1 with a bounded number of
 * jobs. Each result, or the exception thrown for it, is handed back through take at its own index.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "portainer/ordered_fetch.h"

namespace pctl {
namespace {

TEST(OrderedFetchParallelTest, ResultsAndFailuresAreTakenInRequestOrder) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  // Four jobs over 12 indices. The callback records the largest number of calls in flight at once.
  OrderedFetch<std::string> fetch(4, 12, [&](std::size_t i) {
    int now = ++in_flight;
    // The loop retries only while this call's count beats the recorded maximum; a failed
    // compare_exchange_weak reloads seen.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --in_flight;
    // Indices 3 and 8 throw, and take must rethrow that same message at exactly those indices.
    if (i % 5 == 3) throw std::runtime_error("fetch " + std::to_string(i) + " failed");
    return "list " + std::to_string(i);
  });
  // This is checked before any take, so the fetches have already overlapped by then, but never
  // beyond the four jobs.
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2);
  for (std::size_t i = 0; i < 12; ++i) {
    if (i % 5 == 3) {
      EXPECT_THROW(
          {
            try {
              fetch.take(i);
            } catch (const std::runtime_error& e) {
              EXPECT_EQ(std::string(e.what()), "fetch " + std::to_string(i) + " failed");
              throw;
            }
          },
          std::runtime_error);
    } else {
      EXPECT_EQ(fetch.take(i), "list " + std::to_string(i));
    }
  }
}

// With one job nothing is fetched at construction, and each index is fetched inside its take call,
// just before take returns.
TEST(OrderedFetchParallelTest, OneJobFetchesEachOnlyWhenItIsTaken) {
  std::vector<std::string> events;
  OrderedFetch<int> fetch(1, 3, [&](std::size_t i) {
    events.push_back("fetch " + std::to_string(i));
    return static_cast<int>(i) * 10;
  });
  EXPECT_TRUE(events.empty());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch.take(i), static_cast<int>(i) * 10);
    events.push_back("took " + std::to_string(i));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"fetch 0", "took 0", "fetch 1", "took 1", "fetch 2",
                                              "took 2"}));
}

}  // namespace
}  // namespace pctl
