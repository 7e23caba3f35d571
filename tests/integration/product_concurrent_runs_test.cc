// Twenty runs of the real program at once, all rewriting one configuration file and appending to
// one log: every run succeeds, and after each round the file is whole, with every key, no
// temporary file is left, and every log record is a line of its own. Thirty runs sharing one
// clone folder take turns: each creates its stack, and no new or old clone is left.

#include <future>
#include <regex>
#include <set>

#include "compose_repository_fixture.h"
#include "product_fixture.h"

namespace pctl::testing {
namespace {

class ConcurrentRunsTest : public ProductTest {
 protected:
  /// One endpoint: the runs are about the file, so each should be quick.
  void SetUp() override {
    ProductTest::SetUp();
    fixture_ = dir_ + "/fixture.json";
    write(fixture_, R"({"portainer": {"api_keys": [{"key": "ptr_concurrent", "user": "admin"}]},
      "vault": {"tokens": [{"token": "demo-root-token", "display_name": "root"}],
                "secrets": {"portainer/token": {"value": "ptr_concurrent"}}},
      "endpoints": [{"id": 1, "name": "vm01", "status": 1,
                     "containers": [{"name": "db", "image": "postgres:16", "state": "running"}]}],
      "stacks": [{"id": 1, "name": "web", "endpoint": 1, "type": "compose", "status": 1,
                  "webhook": "4b7a2c1e-0d3f-4e5a-9b8c-7d6e5f4a3b2c",
                  "services": [{"name": "web", "image": "nginx:1"}]}]})");
  }
};

TEST_F(ConcurrentRunsTest, RunsRewritingOneConfigurationLeaveItWholeAndAllSucceed) {
  constexpr int kRuns = 20;
  constexpr int kRounds = 5;
  // The server addresses come only from the file: a run that read a partial file could not work.
  Environment env = environment();
  const std::string addresses =
      "PORTAINER_URL=" + env.at("PORTAINER_URL") + "\nVAULT_ADDR=" + env.at("VAULT_ADDR") + "\n";
  env.erase("PORTAINER_URL");
  env.erase("VAULT_ADDR");
  write(config_path(), "# written by hand\n" + addresses);
  // A redeploy logs the webhook's answer: a long one makes a record larger than any buffer.
  sim().add_fault({{"method", "POST"},
                   {"path", "/api/stacks/webhooks/*"},
                   {"status", 200},
                   {"body", std::string(256 * 1024, 'w')}});

  // The file's own keys and those the command line sets (an existing file gets no defaults).
  const std::set<std::string> every_key = {"PORTAINER_URL",       "VAULT_ADDR",
                                           "PORTAINER_SITE",      "PORTAINER_ENDPOINT_ID",
                                           "PORTAINER_STACK",     "PORTAINER_DEPLOY_MODE",
                                           "PORTAINER_STACK_MODE"};
  const std::regex line_form(R"(^([A-Z_]+)=(.*)$)");
  const std::regex log_record(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M : [A-Z]+ : )");

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::set<std::string> stacks_written;
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < kRuns; ++i) {
      // Half list the endpoints, half redeploy every stack.
      const bool listing = i % 2 == 0;
      const std::string stack =
          listing ? "s" + std::to_string(round) + "-" + std::to_string(i) : "all";
      stacks_written.insert("['" + stack + "']");
      const std::vector<std::string> argv{PCTL_BINARY,
                                          "-a",
                                          listing ? "list_endpoints" : "update_stack",
                                          "-t",
                                          "portainer",
                                          "-e",
                                          "vm01",
                                          "-s",
                                          stack,
                                          "-m",
                                          listing ? "git" : "upload",
                                          "-w",
                                          listing ? "swarm" : "compose",
                                          "-Z"};
      runs.push_back(std::async(std::launch::async, [argv, env] {
        return run_binary(argv, env, std::nullopt, std::chrono::seconds(60));
      }));
    }
    for (auto& run : runs) {
      const RunResult result = run.get();
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }

    const std::string text = read(config_path());
    std::set<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(line, parts, line_form)) << "\"" << line << "\" in\n" << text;
      EXPECT_TRUE(keys.insert(parts[1]).second) << parts[1] << " twice in\n" << text;
      if (parts[1] == "PORTAINER_STACK") {
        EXPECT_EQ(stacks_written.count(parts[2]), 1u) << text;
      }
    }
    EXPECT_EQ(keys, every_key) << text;
    EXPECT_NE(text.find(addresses), std::string::npos) << text;

    // The runs share the log as well: each record stays one whole line.
    std::istringstream records(read(log_path()));
    int long_records = 0;
    for (std::string record; std::getline(records, record);) {
      EXPECT_TRUE(std::regex_search(record.substr(0, 64), log_record))
          << "\"" << record.substr(0, 80) << "\"";
      if (record.ends_with(std::string(256 * 1024, 'w'))) ++long_records;
    }
    EXPECT_EQ(long_records, (round + 1) * kRuns / 2);

    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "portainer.conf" || name == "portainer.log" || name == "fixture.json")
          << name << " left behind";
    }
  }
}

class ConcurrentClonesTest : public ComposeRepositoryTest {};

TEST_F(ConcurrentClonesTest, RunsSharingOneCloneFolderTakeTurnsAndEachCreatesItsStack) {
  constexpr int kRuns = 30;
  auto stack = [](int i) { return "c" + std::to_string(100 + i).substr(1); };
  Environment env = stack_environment(make_bare_repository([&](const std::string& work) {
    for (int i = 0; i < kRuns; ++i) {
      std::filesystem::copy(work + "/linkding", work + "/" + stack(i));
    }
  }));
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::vector<std::string> argv{PCTL_BINARY, "-a",   "create_stack", "-t",     "portainer",
                                        "-e",        "vm01", "-s",           stack(i), "-w",
                                        "compose",   "-m",   "upload"};
    runs.push_back(std::async(std::launch::async, [argv, env] {
      return run_binary(argv, env, std::nullopt, std::chrono::seconds(120));
    }));
  }
  for (auto& run : runs) {
    const RunResult result = run.get();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find("skipped"), std::string::npos) << result.out;
  }
  std::set<std::string> created;
  for (const Json& entry : entries_with("POST", "/stacks/create/")) {
    created.insert(entry["parts"][1]["data"].get<std::string>());
  }
  EXPECT_EQ(created.size(), static_cast<std::size_t>(kRuns));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/repo/.git/portainerctl-clone"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".new-") == std::string::npos && name.find(".old-") == std::string::npos)
        << name << " left behind";
  }
}

}  // namespace
}  // namespace pctl::testing
