#pragma once

#include <cstddef>
#include <functional>

namespace pctl {

/// Runs job(0) .. job(count - 1) on at most |workers| threads made for this call, and returns when
/// all are done. A job that throws does not stop the others; the first exception is rethrown after
/// every thread has joined. When fewer threads can be made than asked for, the calling thread
/// works beside those that were made.
void run_in_pool(std::size_t workers, std::size_t count,
                 const std::function<void(std::size_t)>& job);

}  // namespace pctl
