/*
 * Keeps the simulated model behind a shared mutex and runs its deferred work on one thread that
 * starts on first use. Work queued by a change moves into a deque sorted by due time, and run_jobs
 * drains it through with(). Each job runs only if no reset has bumped the generation since it was
 * queued.
 */
#include "world/state.h"

#include <chrono>

namespace pctl::sim {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SimState::SimState(std::function<Model()> build) : build_(std::move(build)) { model_ = build_(); }

SimState::~SimState() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  jobs_changed_.notify_all();
  if (jobs_thread_.joinable()) jobs_thread_.join();
}

void SimState::schedule_deferred() {
  std::vector<DeferredWork> deferred = std::move(model_.deferred);
  // A moved-from vector is valid but unspecified, so clearing it makes sure the list is empty.
  model_.deferred.clear();
  for (DeferredWork& item : deferred) {
    schedule(item.delay, std::move(item.work), generation_.load());
  }
}

void SimState::schedule(std::chrono::milliseconds delay, std::function<void(Model&)> work,
                        std::uint64_t generation) {
  std::lock_guard lock(jobs_mutex_);
  Job job{std::chrono::steady_clock::now() + delay, std::move(work), generation};
  auto position = jobs_.end();
  while (position != jobs_.begin() && std::prev(position)->due > job.due) --position;
  jobs_.insert(position, std::move(job));
  if (!jobs_thread_.joinable()) jobs_thread_ = std::thread([this] { run_jobs(); });
  jobs_changed_.notify_all();
}

void SimState::run_jobs() {
  std::unique_lock lock(jobs_mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      jobs_changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < jobs_.front().due) {
      jobs_changed_.wait_until(lock, jobs_.front().due);
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Released before with(), because its flush calls schedule(), which takes this same
    // non-recursive mutex.
    lock.unlock();
    with([&](Model& model) {
      // A reset since the job was set off: the state it was meant for is gone.
      if (job.generation == generation_.load()) job.work(model);
    });
    lock.lock();
  }
}

void SimState::reset() {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.clear();
  }
  Model fresh = build_();
  std::lock_guard lock(mutex_);
  model_ = std::move(fresh);
  ++generation_;
}

}  // namespace pctl::sim
