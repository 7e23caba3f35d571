#include "world/state.h"

#include <chrono>

#include "api/docker_json.h"
#include "api/portainer_json.h"
#include "fixture/fixture.h"

namespace pctl::sim {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SimState::SimState(Json fixture) : fixture_(std::move(fixture)) {
  model_ = build_model(fixture_, unix_now());
}

SimState::~SimState() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  jobs_changed_.notify_all();
  if (jobs_thread_.joinable()) jobs_thread_.join();
}

void SimState::later(std::chrono::milliseconds delay, std::function<void(Model&)> work) {
  std::lock_guard lock(jobs_mutex_);
  Job job{std::chrono::steady_clock::now() + delay, std::move(work)};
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
    lock.unlock();
    with(job.work);
    lock.lock();
  }
}

void SimState::reset() {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.clear();
  }
  Model fresh = build_model(fixture_, unix_now());
  std::lock_guard lock(mutex_);
  model_ = std::move(fresh);
}

Json SimState::dump() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = unix_now();
  Json endpoints = Json::array();
  for (const Endpoint& endpoint : model_.endpoints) {
    Json containers = Json::array();
    for (const Container& c : endpoint.containers) {
      Json summary = container_summary_json(c, now);
      summary["ImageStatus"] = image_status_name(c.image_status);
      containers.push_back(std::move(summary));
    }
    Json services = Json::array();
    for (const Service& s : endpoint.services) {
      Json service = service_json(s);
      service["ImageStatus"] = image_status_name(s.image_status);
      services.push_back(std::move(service));
    }
    Json secrets = Json::array();
    for (const Secret& s : endpoint.secrets) secrets.push_back(secret_json(s));
    endpoints.push_back({{"Id", endpoint.id},
                         {"Name", endpoint.name},
                         {"Status", endpoint.status},
                         {"containers", containers},
                         {"services", services},
                         {"secrets", secrets}});
  }
  Json stacks = Json::array();
  for (const Stack& stack : model_.stacks) stacks.push_back(stack_json(stack));
  return {
      {"endpoints", endpoints}, {"stacks", stacks}, {"gotify_messages", model_.gotify_messages}};
}

}  // namespace pctl::sim
