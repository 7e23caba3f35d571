#pragma once

#include <chrono>

namespace pctl {

/// Time. Abstract so tests can replace it; the real one is SystemClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

}  // namespace pctl
