/*
 * Reads the request concurrency from PORTAINERCTL_JOBS and rejects anything but a small whole
 * number.
 */
#include "run/jobs.h"

#include <string>

#include "platform/os/env.h"
#include "run/exit.h"
#include "util/text.h"

namespace pctl {

std::size_t request_jobs(const Env& env) {
  auto value = env.get("PORTAINERCTL_JOBS");
  if (!value || value->empty()) return kDefaultRequestJobs;
  std::string_view digits = trim(*value);
  // Allowing at most two digits keeps stoul from overflowing or throwing, and anything that is not
  // plain decimal becomes 0 and fails the range check: " 7 " gives 7 after trimming, while "07x"
  // gives 0.
  bool decimal = !digits.empty() && digits.size() <= 2 &&
                 digits.find_first_not_of("0123456789") == std::string_view::npos;
  std::size_t jobs = decimal ? std::stoul(std::string(digits)) : 0;
  if (jobs < 1 || jobs > kMaxRequestJobs) {
    throw FatalError("PORTAINERCTL_JOBS must be a whole number from 1 to " +
                         std::to_string(kMaxRequestJobs) + ", not \"" + printable_text(*value) +
                         "\".",
                     kExitUsage);
  }
  return jobs;
}

}  // namespace pctl
