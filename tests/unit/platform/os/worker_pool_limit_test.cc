// The pool under a process limit that leaves no thread to be made. Kept out of the
// ThreadSanitizer set: it forks, and the child drops to another user to feel the limit.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/worker_pool.h"

namespace pctl {
namespace {

constexpr uid_t kNobody = 65534;

/// In a child process that may start no thread: runs 25 jobs on a pool of 10 and exits with the
/// number of jobs that ran.
int jobs_run_without_threads() {
  pid_t child = ::fork();
  if (child == 0) {
    // The limit counts the processes of the real user; root is exempt from it.
    if (::getuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(200);
    rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(201);
    std::atomic<int> done{0};
    try {
      run_in_pool(10, 25, [&](std::size_t) { ++done; });
    } catch (...) {
      ::_exit(202);  // what the pool threw would have ended the program
    }
    ::_exit(done.load());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(WorkerPoolLimitTest, WithoutThreadsTheCallingThreadDoesEveryJob) {
  EXPECT_EQ(jobs_run_without_threads(), 25);
}

}  // namespace
}  // namespace pctl
