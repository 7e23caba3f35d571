// The container lists of the inventory load several at a time, and nothing a user or a log reader
// sees depends on it.

#include <algorithm>
#include <regex>
#include <thread>

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

class ParallelLoadTest : public ProductTest {
 protected:
  RunResult run_with_jobs(const std::vector<std::string>& args, const std::string& jobs) {
    Environment env = environment();
    if (!jobs.empty()) env["PORTAINERCTL_JOBS"] = jobs;
    std::filesystem::remove(log_path());
    std::filesystem::remove(config_path());
    return run(args, env);
  }

  /// The log's messages without their time stamps.
  std::string log_messages() const {
    static const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M : )",
                                  std::regex::multiline);
    return std::regex_replace(read(log_path()), stamp, "");
  }

  /// The most requests of |path_part| that the simulator had in flight at once.
  int most_in_flight(const std::string& path_part) {
    std::vector<std::pair<std::int64_t, int>> events;
    for (const auto& entry : sim().journal("portainer")) {
      if (entry["path"].get<std::string>().find(path_part) == std::string::npos) continue;
      events.emplace_back(entry["start_us"].get<std::int64_t>(), 1);
      events.emplace_back(entry["end_us"].get<std::int64_t>(), -1);
    }
    std::sort(events.begin(), events.end());
    int most = 0;
    int current = 0;
    for (const auto& [time, step] : events) most = std::max(most, current += step);
    return most;
  }
};

TEST_F(ParallelLoadTest, FailingListsPrintAndLogTheSameLinesAsOneAtATime) {
  // Endpoint 1's list fails at the server, 2's is no JSON, 3's connection drops; 4 still loads.
  sim().add_fault({{"path", "/api/endpoints/1/docker/containers/json"},
                   {"status", 500},
                   {"body", R"({"message":"boom"})"}});
  sim().add_fault({{"path", "/api/endpoints/2/docker/containers/json"},
                   {"status", 200},
                   {"body", "not json"},
                   {"content_type", "application/json"}});
  sim().add_fault({{"path", "/api/endpoints/3/docker/containers/json"}, {"drop", true}});
  sim().add_fault({{"path", "/api/endpoints/*/docker/**"}, {"delay_ms", 100}});

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-a", "list_containers", "-t", "portainer", "-e", "all"},
           {"-a", "list_stacks", "-t", "portainer", "-e", "all"}}) {
    RunResult sequential = run_with_jobs(args, "1");
    std::string sequential_log = log_messages();
    RunResult parallel = run_with_jobs(args, "");
    EXPECT_EQ(parallel.exit_code, sequential.exit_code) << parallel.err;
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(log_messages(), sequential_log);
    EXPECT_NE(parallel.err.find("failed to get containers from /endpoints/3/"), std::string::npos)
        << parallel.err;
  }
}

// A failed load of the endpoint or stack list reads exactly as one at a time, and no request goes
// out that one at a time would not have sent.
TEST_F(ParallelLoadTest, ConstructionFailingOnTheEndpointOrStackListReadsAsOneAtATime) {
  struct Case {
    const char* name;
    nlohmann::json fault;
  };
  const Case cases[] = {
      {"stack list no JSON", {{"path", "/api/stacks"}, {"status", 200}, {"body", "[{"}}},
      {"endpoint list 500", {{"path", "/api/endpoints"}, {"status", 500}, {"body", "{}"}}},
      {"stack list 503", {{"path", "/api/stacks"}, {"status", 503}, {"body", "{}"}}},
  };
  const std::vector<std::string> args = {"-a", "list_stacks", "-t", "portainer", "-e", "all"};
  auto requests = [&] {
    std::vector<std::string> made;
    for (const auto& entry : sim().journal("portainer")) made.push_back(entry["path"]);
    return made;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto arm = [&] {
      sim().clear_faults();
      sim().add_fault(c.fault);
      sim().clear_journal();
    };
    arm();
    RunResult sequential = run_with_jobs(args, "1");
    std::string sequential_log = log_messages();
    std::vector<std::string> sequential_requests = requests();
    arm();
    RunResult parallel = run_with_jobs(args, "");
    EXPECT_NE(sequential.exit_code, 0);
    EXPECT_EQ(parallel.exit_code, sequential.exit_code);
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_EQ(parallel.err, sequential.err);
    EXPECT_EQ(log_messages(), sequential_log);
    EXPECT_EQ(requests(), sequential_requests);
  }
  sim().clear_faults();
}

TEST_F(ParallelLoadTest, ListsLoadSeveralAtATimeWithinTheSetting) {
  sim().add_fault({{"path", "/api/endpoints/*/docker/**"}, {"delay_ms", 200}});
  RunResult parallel = run_with_jobs({"-a", "list_stacks", "-t", "portainer", "-e", "all"}, "");
  EXPECT_EQ(parallel.exit_code, 0) << parallel.err;
  // Four endpoints are up, and each of their stacks is one more list.
  EXPECT_GE(most_in_flight("/docker/containers/json"), 4);
  EXPECT_LE(most_in_flight("/docker/containers/json"), 10);

  sim().clear_journal();
  RunResult two = run_with_jobs({"-a", "list_stacks", "-t", "portainer", "-e", "all"}, "2");
  EXPECT_EQ(two.out, parallel.out);
  EXPECT_EQ(most_in_flight("/docker/containers/json"), 2);

  sim().clear_journal();
  RunResult one = run_with_jobs({"-a", "list_stacks", "-t", "portainer", "-e", "all"}, "1");
  EXPECT_EQ(one.out, parallel.out);
  EXPECT_EQ(most_in_flight("/docker/containers/json"), 1);
}

TEST_F(ParallelLoadTest, WorkersResumeTheTlsSessionOfEarlierCalls) {
  https_ = true;
  sim().add_fault({{"path", "/api/endpoints/*/docker/**"}, {"delay_ms", 100}});
  RunResult result = run_with_jobs({"-a", "list_stacks", "-t", "portainer", "-e", "all"}, "");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  nlohmann::json portainer = sim().stats()["portainer"];
  const int connections = portainer["connections"].get<int>();
  const int resumed = portainer["tls_resumed"].get<int>();
  EXPECT_GT(connections, 2);
  // Each thread's handle is new, so without the shared cache every connection would make a
  // full handshake. How many resume depends on which tickets the workers that start together
  // find, so only that some do is certain.
  EXPECT_GE(resumed, 1) << portainer.dump();
}

TEST_F(ParallelLoadTest, InterruptWhileListsLoadEndsAtOnceAndRestoresTheTerminal) {
  constexpr int kListDelayMs = 20000;
  sim().add_fault(
      {{"path", "/api/endpoints/*/docker/containers/json"}, {"delay_ms", kListDelayMs}});
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : environment()) env.emplace(name, value);
  // A shell records the terminal settings before and after the program.
  PtyChild child({"/bin/sh", "-c",
                  "stty -g > \"$0/before\"; \"$@\"; status=$?; stty -g > \"$0/after\"; "
                  "exit $status",
                  dir_, PCTL_BINARY, "-a", "list_stacks", "-t", "portainer", "-e", "all"},
                 30, 100, env);

  // The interrupt comes once several lists are waiting for their answers.
  auto in_flight = [this] {
    int lists = 0;
    for (const auto& entry : sim().journal("portainer")) {
      lists +=
          entry["path"].get<std::string>().find("/docker/containers/json") != std::string::npos &&
          entry["outcome"] == "in_progress";
    }
    return lists;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (in_flight() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_GE(in_flight(), 3) << child.output();

  const auto interrupted = std::chrono::steady_clock::now();
  std::string signal_program = "pkill -INT -P " + std::to_string(child.pid());
  ASSERT_EQ(std::system(signal_program.c_str()), 0);
  EXPECT_TRUE(child.wait_for("Terminated by user")) << child.output();
  EXPECT_TRUE(child.wait_for("\x1b[?25h")) << child.output();  // the cursor shown
  EXPECT_EQ(child.wait_exit(), 0) << child.output();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));

  EXPECT_EQ(child.output().find("Sanitizer"), std::string::npos) << child.output();
  EXPECT_FALSE(read(dir_ + "/before").empty());
  EXPECT_EQ(read(dir_ + "/before"), read(dir_ + "/after"));
  EXPECT_NE(read(log_path()).find("Killed manually 2, main thread in building the client"),
            std::string::npos)
      << read(log_path());
}

TEST_F(ParallelLoadTest, AnInvalidSettingIsOneLineNamingItBeforeAnythingIsContacted) {
  for (const std::string value : {"0", "33", "ten", "0x4", "-1", "1.5"}) {
    RunResult result = run_with_jobs({"-a", "list_endpoints"}, value);
    EXPECT_EQ(result.exit_code, 2) << value;
    EXPECT_EQ(result.err,
              "PORTAINERCTL_JOBS must be a whole number from 1 to 32, not \"" + value + "\".\n");
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace pctl::testing
