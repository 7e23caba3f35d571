#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/os/interruption.h"

namespace pctl {

/// Results of |count| requests taken in their order, whatever order they were made in.
/// With more than one job, up to |jobs| threads make the requests in order from the moment the
/// object is built, staying at most twice |jobs| requests ahead of the one taken last, so the
/// answers waiting to be taken stay few; take(i) waits for answer i, or throws what its fetch
/// threw. With one job nothing happens in advance: take(i) makes the request then, so requests go
/// out strictly one after another, each after the caller has dealt with the one before.
/// Destroying the object stops the threads: requests in flight finish, no new one starts.
/// Once the user has interrupted the run (see interruption.h) no request starts and take() gives
/// no further answer: the interrupt handler is ending the process, and take() waits for that end
/// as a request in flight would, so answers fetched ahead are dropped unseen.
template <typename Result>
class OrderedFetch {
 public:
  using Fetch = std::function<Result(std::size_t)>;

  OrderedFetch(std::size_t jobs, std::size_t count, Fetch fetch) : fetch_(std::move(fetch)) {
    if (jobs <= 1 || count <= 1) return;
    slots_.resize(count);
    ahead_ = 2 * jobs;
    try {
      for (std::size_t t = 0; t < std::min(jobs, count); ++t)
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still do the work; none at all means fetching when taken.
    }
  }

  OrderedFetch(const OrderedFetch&) = delete;
  OrderedFetch& operator=(const OrderedFetch&) = delete;

  ~OrderedFetch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    may_start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  Result take(std::size_t i) {
    if (interruption_noted()) wait_for_the_interrupted_run_to_end();
    if (threads_.empty()) return fetch_(i);
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, i);
    may_start_.notify_all();
    finished_.wait(lock, [&] { return slots_[i].done; });
    Slot slot = std::move(slots_[i]);
    slots_[i] = Slot{};
    lock.unlock();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool done = false;
  };

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        may_start_.wait(
            lock, [&] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + ahead_; });
        if (stopping_ || next_ >= slots_.size() || interruption_noted()) return;
        i = next_++;
      }
      Slot filled;
      try {
        filled.result.emplace(fetch_(i));
      } catch (...) {
        filled.failure = std::current_exception();
      }
      filled.done = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[i] = std::move(filled);
      }
      finished_.notify_all();
    }
  }

  Fetch fetch_;
  std::mutex mutex_;
  std::condition_variable may_start_;
  std::condition_variable finished_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;   // the next request a thread starts
  std::size_t taken_ = 0;  // the request the caller takes or took last
  std::size_t ahead_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pctl
