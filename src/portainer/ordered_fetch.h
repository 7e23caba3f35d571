#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "platform/os/worker_pool.h"

namespace pctl {

/// Results of |count| requests taken in their order, whatever order they were made in.
/// With more than one job, every fetch runs at once on up to |jobs| threads when the object is
/// built; take(i) then hands out the result, or throws what the fetch threw. With one job nothing
/// happens in advance: take(i) makes the request then, so requests go out strictly one after
/// another, each after the caller has dealt with the one before.
template <typename Result>
class OrderedFetch {
 public:
  using Fetch = std::function<Result(std::size_t)>;

  OrderedFetch(std::size_t jobs, std::size_t count, Fetch fetch) : fetch_(std::move(fetch)) {
    if (jobs <= 1 || count <= 1) return;
    slots_.resize(count);
    run_in_pool(std::min(jobs, count), count, [this](std::size_t i) {
      try {
        slots_[i].result.emplace(fetch_(i));
      } catch (...) {
        slots_[i].failure = std::current_exception();
      }
    });
  }

  Result take(std::size_t i) {
    if (slots_.empty()) return fetch_(i);
    Slot& slot = slots_[i];
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(*slot.result);
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
  };
  Fetch fetch_;
  std::vector<Slot> slots_;
};

}  // namespace pctl
