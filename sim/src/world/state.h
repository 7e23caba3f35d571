#pragma once

#include <atomic>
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

  /// Back to what the fixture describes (same ids, as the id sequence restarts).
  void reset();

  /// Runs |work| with the model under the lock and returns its result. What |work| sets off
  /// with Model::after runs afterwards on the state's own thread, under the lock, so a route
  /// can answer first and the state change later, as a server's background job does. A reset
  /// drops the work still waiting.
  template <typename Work>
  auto with(Work&& work) {
    std::lock_guard lock(mutex_);
    DeferredFlush flush{*this};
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
    std::uint64_t generation = 0;  // the reset it belongs to
  };
  /// Moves the model's deferred work to the jobs once a change is done (under mutex_).
  struct DeferredFlush {
    SimState& state;
    ~DeferredFlush() { state.schedule_deferred(); }
  };
  void schedule_deferred();
  void schedule(std::chrono::milliseconds delay, std::function<void(Model&)> work,
                std::uint64_t generation);
  void run_jobs();

  std::function<Model()> build_;
  std::shared_mutex mutex_;
  Model model_;
  /// Counts the resets, so that work set off before one never runs on the fresh state.
  std::atomic<std::uint64_t> generation_{0};

  std::mutex jobs_mutex_;
  std::condition_variable jobs_changed_;
  std::deque<Job> jobs_;  // in the order they fall due
  bool stopping_ = false;
  std::thread jobs_thread_;  // started with the first job
};

}  // namespace pctl::sim
