#include "platform/os/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pctl {

void run_in_pool(std::size_t workers, std::size_t count,
                 const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr first_error;
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  std::size_t size = std::min(std::max<std::size_t>(workers, 1), count);
  threads.reserve(size);
  try {
    for (std::size_t t = 0; t < size; ++t) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had (a process or pids limit): the ones made do the work, with the
    // calling thread beside them, so every job still runs and no more than |workers| at once.
    work();
  }
  for (auto& thread : threads) thread.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace pctl
