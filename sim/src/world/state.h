#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "world/model.h"

namespace pctl::sim {

/// Unix seconds now.
std::int64_t unix_now();

/// The simulated world, seeded from a fixture. Every route handler works on it under one lock,
/// so concurrent requests see each change whole.
class SimState {
 public:
  /// Builds the state with |build|, which a reset calls again; what |build| throws (such as
  /// FixtureError for a malformed fixture) passes through.
  explicit SimState(std::function<Model()> build);
  /// Drops the work still waiting and stops its thread.
  ~SimState();
  SimState(const SimState&) = delete;
  SimState& operator=(const SimState&) = delete;

  /// Runs |work| with the model under the lock |delay| from now, on the state's own thread, so a
  /// route can answer first and change the state afterwards, as a server's background job does.
  /// A reset drops the work still waiting.
  void later(std::chrono::milliseconds delay, std::function<void(Model&)> work);

  /// Back to what the fixture describes (same ids, as the id sequence restarts).
  void reset();

  /// Runs |work| with the model under the lock and returns its result.
  template <typename Work>
  auto with(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(model_);
  }

  /// Runs |work|, which only reads the model, under the lock shared with other readers: as the
  /// real server's agents answer reads of different endpoints at the same time, reads here do
  /// not wait for each other, only for a change.
  template <typename Work>
  auto reading(Work&& work) {
    std::shared_lock lock(mutex_);
    return std::forward<Work>(work)(model_);
  }

 private:
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void(Model&)> work;
  };
  void run_jobs();

  std::function<Model()> build_;
  std::shared_mutex mutex_;
  Model model_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_changed_;
  std::deque<Job> jobs_;  // in the order they fall due
  bool stopping_ = false;
  std::thread jobs_thread_;  // started with the first job
};

}  // namespace pctl::sim
