#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/os/interruption.h"
#include "platform/os/ordered_fetch.h"

namespace pctl {
namespace {

TEST(OrderedFetchParallelTest, ResultsAndFailuresAreTakenInRequestOrder) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  OrderedFetch<std::string> fetch(4, 12, [&](std::size_t i) {
    int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --in_flight;
    if (i % 5 == 3) throw std::runtime_error("fetch " + std::to_string(i) + " failed");
    return "list " + std::to_string(i);
  });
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
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2);
}

TEST(OrderedFetchParallelTest, StaysAFewRequestsAheadAndStopsWhenDropped) {
  // The fetches block until released, so what has started shows how far ahead the threads go.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  bool released = false;
  auto wait_for_started = [&](std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started >= count; });
  };
  {
    OrderedFetch<std::size_t> fetch(2, 100, [&](std::size_t i) {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return i;
    });
    wait_for_started(2);  // both threads busy; nothing more can start until one finishes
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
    EXPECT_EQ(fetch.take(0), 0u);
    wait_for_started(4);  // at most twice the jobs ahead of the request taken last
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(started, 4u);
    }
    EXPECT_EQ(fetch.take(1), 1u);
  }
  // Dropped after two answers: the threads ended without fetching the rest.
  EXPECT_LE(started, 5u);
}

TEST(OrderedFetchParallelTest, OneJobFetchesEachOnlyWhenItIsTaken) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> events;
  OrderedFetch<int> fetch(1, 3, [&](std::size_t i) {
    // On the taking thread, so never ahead of the take, however the threads are scheduled.
    EXPECT_EQ(std::this_thread::get_id(), caller) << i;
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

TEST(OrderedFetchParallelTest, NoRequestStartsAfterAnInterrupt) {
  // Two requests are in flight when the user interrupts the run; they finish, and nothing else
  // starts although the threads could go on ahead. (The caller takes nothing more: take() waits
  // for the interrupt handler to end the process.)
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  bool released = false;
  {
    OrderedFetch<std::size_t> fetch(2, 50, [&](std::size_t i) {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return i;
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return started >= 2; });
    }
    note_interruption();
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
    // Time for the threads to go on, were they allowed to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  forget_interruption();
  EXPECT_EQ(started, 2u);
}

}  // namespace
}  // namespace pctl
