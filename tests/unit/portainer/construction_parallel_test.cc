// Construction loads the container lists several at a time (run under ThreadSanitizer with the
// other parallel tests).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/small_site.h"

namespace pctl {
namespace {

struct Construction {
  std::vector<std::string> requests;
  std::vector<std::thread::id> senders;
  std::string out;
  std::vector<std::string> log;
};

Construction construct(const std::string& jobs) {
  testing::FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  fake.env.set("PORTAINER_URL", testing::kSmallSiteBase);
  fake.env.set("PORTAINERCTL_JOBS", jobs);
  args.client = &store;
  fake.log.open("portainer.log");
  testing::register_small_site(fake.http, testing::kSmallSiteBase);
  PortainerApi client("portainer", args, fake.platform, read_settings(fake.platform.env));
  return {fake.http.request_lines(), fake.http.request_threads(), fake.out(), fake.log.records};
}

TEST(ConstructionParallelTest, SeveralAtATimeLoadsReadAsOneAtATime) {
  const Construction one_at_a_time = construct("1");
  for (int round = 0; round < 20; ++round) {
    const Construction ahead = construct("10");
    // The container lists go out together, in any order; the endpoint and stack lists first.
    ASSERT_GE(ahead.requests.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(ahead.requests.begin(), ahead.requests.begin() + 2),
              std::vector<std::string>(one_at_a_time.requests.begin(),
                                       one_at_a_time.requests.begin() + 2));
    EXPECT_EQ(ahead.out, one_at_a_time.out);
    EXPECT_EQ(ahead.log, one_at_a_time.log);
  }
}

TEST(ConstructionParallelTest, OneJobSendsEveryRequestFromTheCallingThread) {
  // So each request goes out only after the one before has been dealt with.
  const Construction one_at_a_time = construct("1");
  ASSERT_GE(one_at_a_time.senders.size(), 5u);  // endpoints, stacks, three container lists
  for (std::size_t i = 0; i < one_at_a_time.senders.size(); ++i) {
    EXPECT_EQ(one_at_a_time.senders[i], std::this_thread::get_id()) << one_at_a_time.requests[i];
  }
}

}  // namespace
}  // namespace pctl
