// The stack actions and bulk container commands of the real program against the simulator, with
// a compose repository cloned from a local bare repository or over SSH.

#include <algorithm>
#include <regex>

#include "compose_repository_fixture.h"

namespace pctl::testing {
namespace {

class StacksIntegrationTest : public ComposeRepositoryTest {
 protected:
  /// The most requests of |entries| that were in flight at one moment.
  static int most_in_flight(const std::vector<Json>& entries) {
    std::vector<std::pair<std::int64_t, int>> events;
    for (const auto& e : entries) {
      events.emplace_back(e["start_us"].get<std::int64_t>(), 1);
      events.emplace_back(e["end_us"].get<std::int64_t>(), -1);
    }
    // Because pairs compare by time first and then by change, -1 sorts before +1 at one moment:
    // entries [0,150] and [150,300] give a peak of 1, not 2.
    std::sort(events.begin(), events.end());  // an end sorts before a start at the same moment
    int now = 0;
    int most = 0;
    // A running sum over the sorted events, keeping its peak. For entries [0,150], [10,160] and
    // [150,300] the events run +1@0, +1@10, -1@150, +1@150, -1@160, -1@300, so the count goes 1,
    // 2, 1, 2, 1, 0 and the result is 2.
    for (const auto& [time, change] : events) most = std::max(most, now += change);
    return most;
  }
};

// Each container stop is held 150 ms by the simulator, so concurrent stops overlap long enough for
// most_in_flight to see them.
TEST_F(StacksIntegrationTest, ContainerStopsRunTenAtATimeWithWholeLines) {
  sim().add_fault({{"method", "POST"},
                   {"path", "/api/endpoints/*/docker/containers/*/stop"},
                   {"delay_ms", 150}});
  // Stack "big" on vm01 has 25 containers, as the count below requires.
  RunResult result = run({"-a", "stop_containers", "-t", "portainer", "-e", "vm01", "-s", "big"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<Json> stops = entries_with("POST", "/stop");
  ASSERT_EQ(stops.size(), 25u);
  // At most 10 shows the limit holds, and more than 1 shows the stops ran in parallel at all.
  const int most = most_in_flight(stops);
  EXPECT_LE(most, 10);
  EXPECT_GT(most, 1);

  const std::string out = after_startup(result);
  // rfind(text, 0) == 0 is a prefix check: the output must open with the header line.
  ASSERT_EQ(out.rfind("Stopping containers on vm01\n", 0), 0u) << out;
  // Everything after the header line; each remaining line is one stopped container.
  std::istringstream lines(out.substr(out.find('\n') + 1));
  int stop_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    // Each line must be whole, four spaces then the container name, so output from concurrent
    // stops must not interleave inside a line.
    EXPECT_TRUE(std::regex_match(line, std::regex("    > Stopping big-s\\d\\d-1"))) << line;
    ++stop_lines;
  }
  EXPECT_EQ(stop_lines, 25);

  // Endpoint rack is offline in the simulator: the run still exits 0 and prints exactly one line.
  RunResult offline = run({"-a", "stop_containers", "-t", "portainer", "-e", "rack", "-s", "all"});
  EXPECT_EQ(offline.exit_code, 0);
  EXPECT_EQ(after_startup(offline), "Endpoint rack is offline\n");
}

// Both the webhook calls and the deletions are delayed 150 ms so their overlap can be measured.
TEST_F(StacksIntegrationTest, RedeploysAndDeletionsOfEveryStackRunTenAtATime) {
  sim().add_fault({{"method", "POST"}, {"path", "/api/stacks/webhooks/*"}, {"delay_ms", 150}});
  sim().add_fault({{"method", "DELETE"}, {"path", "/api/stacks/*"}, {"delay_ms", 150}});
  // -Z skips the wait a real redeploy makes before its stops, as the dry-run test below describes.
  RunResult redeploy =
      run({"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "-Z"});
  ASSERT_EQ(redeploy.exit_code, 0) << redeploy.err;
  // big has an empty webhook, which names no stack: it is not called, and said so.
  EXPECT_NE(
      after_startup(redeploy).find("    > big: webhook \"\" is not a webhook id; not called.\n"),
      std::string::npos)
      << redeploy.out;
  const std::vector<Json> webhooks = entries_with("POST", "/stacks/webhooks/");
  ASSERT_EQ(webhooks.size(), 13u);  // web, w01 to w12
  // The simulator answers every webhook call with 204.
  for (const auto& entry : webhooks) EXPECT_EQ(entry["status"], 204) << entry["path"];
  EXPECT_LE(most_in_flight(webhooks), 10);
  EXPECT_GT(most_in_flight(webhooks), 1);

  RunResult deleted =
      run({"-a", "delete_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "--yes"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  // 14 deletions, one more than the 13 webhook calls: the stack whose webhook was skipped is still
  // deleted.
  const std::vector<Json> deletions = entries_with("DELETE", "/stacks/");
  ASSERT_EQ(deletions.size(), 14u);
  EXPECT_LE(most_in_flight(deletions), 10);
  EXPECT_GT(most_in_flight(deletions), 1);
  for (const auto& entry : deletions) {
    // Every deletion asks the server to remove the stack's volumes too.
    EXPECT_EQ(entry["query"]["removeVolumes"], "true");
    EXPECT_EQ(entry["status"], 204);
  }
}

TEST_F(StacksIntegrationTest, CreateInBothModesThenStopStartRedeployAndDelete) {
  // A bare repository on disk serves as the compose repository, and stack_environment points the
  // program at it.
  const Environment env = stack_environment(make_bare_repository());

  Environment unset = env;
  unset.erase("PORTAINER_REPOSITORY_PASSWORD");
  // The first run passes no -m and no password; it must stop with exit 1 and a message that starts
  // with the variable's name.
  RunResult refused = run(
      {"-a", "create_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea", "-w", "swarm"}, unset);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err.rfind("PORTAINER_REPOSITORY_PASSWORD is not set: ", 0), 0u) << refused.err;

  RunResult swarm = run({"-a", "create_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea", "-w",
                         "swarm", "-m", "git", "-Z"},
                        env);
  ASSERT_EQ(swarm.exit_code, 0) << swarm.err;
  const std::vector<Json> creations = entries_with("POST", "/stacks/create/");
  ASSERT_EQ(creations.size(), 1u);
  // Endpoint m-s has id 1, and swarm mode with the git method picks the swarm repository route.
  EXPECT_EQ(creations[0]["path"], "/api/stacks/create/swarm/repository?endpointId=1");
  const Json body = Json::parse(creations[0]["body"].get<std::string>());
  // The swarm id and the compose path under __swarm/gitea come from the fixture and the
  // repository.
  EXPECT_EQ(body["swarmID"], "clusterid0000000000000001");
  EXPECT_EQ(body["composeFile"], "__swarm/gitea/gitea-swarm.yml");
  // The Env list must hold these three variables in this order.
  EXPECT_EQ(body["Env"], Json::parse(R"([{"name":"TZ","value":"Europe/Berlin"},
      {"name":"HW_MODE","value":"cpu"},{"name":"LOGGING","value":"syslog"}])"));
  // The repository password must reach neither standard output nor the log file.
  EXPECT_EQ(swarm.out.find("pat-secret"), std::string::npos);
  EXPECT_EQ(read(log_path()).find("pat-secret"), std::string::npos);

  // Upload mode in compose mode sends a multipart form to the standalone file route instead of a
  // repository URL.
  RunResult upload = run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "linkding",
                          "-w", "compose", "-m", "upload"},
                         env);
  ASSERT_EQ(upload.exit_code, 0) << upload.err;
  EXPECT_NE(action_output(upload).find("Creating new stack from file...\nWorking on linkding\n"
                                       "Found HW_MODE env var.\nFound LOGGING env var.\n"),
            std::string::npos)
      << upload.out;
  // Part 1 is the stack name, part 2 the Env list as JSON text, and part 3 the compose file
  // itself; part 0 is not checked.
  const Json form = entries_with("POST", "/stacks/create/standalone/file").at(0)["parts"];
  EXPECT_EQ(form[1]["data"], "linkding");
  EXPECT_EQ(Json::parse(form[2]["data"].get<std::string>())[0],
            Json::parse(R"({"name":"RESTART","value":"unless-stopped"})"));
  EXPECT_EQ(form[3]["filename"], "docker-compose.yml");

  RunResult stop = run({"-a", "stop_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea"}, env);
  EXPECT_EQ(after_startup(stop), "Stopping stack gitea\nStack gitea : stopped\n");
  RunResult start = run({"-a", "start_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea"}, env);
  EXPECT_EQ(after_startup(start), "Getting endpoint\nStack gitea : started\n");
  // With -s all on m-s only gitea exists, so exactly one webhook call is made in the whole test.
  RunResult redeploy =
      run({"-a", "update_stack", "-t", "portainer", "-e", "m-s", "-s", "all", "-Z"}, env);
  EXPECT_EQ(after_startup(redeploy), "    > Updating gitea \n");
  EXPECT_EQ(entries_with("POST", "/stacks/webhooks/").size(), 1u);
  RunResult deleted =
      run({"-a", "delete_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea", "--yes"}, env);
  EXPECT_EQ(deleted.exit_code, 0);
  ASSERT_EQ(entries_with("DELETE", "/stacks/").size(), 1u);
  EXPECT_EQ(entries_with("DELETE", "/stacks/")[0]["status"], 204);
}

TEST_F(StacksIntegrationTest, CloneOverSshChecksTheHostKeyAndReportsABadKey) {
  // The SSH server script needs sshd, so the test is skipped where it is absent.
  if (!std::filesystem::exists("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is missing";
  const std::string server_dir = dir_ + "/sshd";
  // The script prints key=value lines, such as git_url, git_ssh_command and key, which are parsed
  // into |server|.
  run_tool({PCTL_SOURCE_DIR "/scripts/ssh-git-server", "start", server_dir});
  std::map<std::string, std::string> server;
  std::istringstream lines(last_out_);
  for (std::string line; std::getline(lines, line);) {
    // Split at the first '=', so a value may itself contain '='.
    server[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  // The destructor stops the server however the test leaves this scope, including an early return
  // from a failed ASSERT.
  struct StopServer {
    std::string dir;
    ~StopServer() {
      run_binary({PCTL_SOURCE_DIR "/scripts/ssh-git-server", "stop", dir}, base_environment(),
                 std::nullopt, std::chrono::seconds(10));
    }
  } stop_server{server_dir};
  // Strict host key checking means a successful clone also proves the host key was checked.
  ASSERT_NE(server["git_ssh_command"].find("StrictHostKeyChecking=yes"), std::string::npos);

  Environment env = stack_environment(server["git_url"]);
  env["GIT_SSH_COMMAND"] = server["git_ssh_command"];
  RunResult created = run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "pihole",
                           "-w", "compose", "-m", "git", "-Z"},
                          env);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const std::vector<Json> creations = entries_with("POST", "/stacks/create/");
  ASSERT_EQ(creations.size(), 1u) << created.out;
  const Json body = Json::parse(creations[0]["body"].get<std::string>());
  EXPECT_EQ(body["Env"][0], Json::parse(R"({"name":"RESTART","value":"unless-stopped"})"));

  // Another key is refused: git's complaint on one line, then the next element goes on.
  run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/other_key"});
  std::string command = server["git_ssh_command"];
  // The known key's path in the SSH command is swapped for a freshly made key that the server does
  // not accept.
  command.replace(command.find(server["key"]), server["key"].size(), dir_ + "/other_key");
  env["GIT_SSH_COMMAND"] = command;
  RunResult refused = run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "nginx",
                           "mosquitto", "-w", "compose", "-m", "git", "-Z"},
                          env);
  // The run fails with exit 1, yet every stack is reported rather than the run ending at the first
  // one.
  EXPECT_EQ(refused.exit_code, 1);
  const std::string out = refused.err;
  // git's error must stay on the "Cannot clone" line, and the next line must say that nginx was
  // skipped.
  EXPECT_TRUE(std::regex_search(out, std::regex("Cannot clone the compose repository into [^\n]*"
                                                "Permission denied[^\n]*\nnginx skipped\\.\n")))
      << out;
  EXPECT_NE(out.find("mosquitto skipped.\n"), std::string::npos);
  // Still only the pihole creation: neither refused stack reached the server.
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 1u);
}

TEST_F(StacksIntegrationTest, ImageStatusOfAStackOnADownEndpointInBothServerGenerations) {
  Json fixture = Json::parse(read(fixture_));
  // The copied fixture answers the image status of a stack on a down endpoint with a bare 500,
  // while the default fixture gives a JSON error body.
  fixture["portainer"]["down_endpoint_stack_status"] = "500";
  const std::string earlier = dir_ + "/earlier.json";
  write(earlier, fixture.dump());
  struct Case {
    std::string fixture;
    std::string line;
  };
  const Case cases[] = {
      {fixture_, "Stack old on rack image status: {\"Status\":\"error\",\"Message\":\"\"}\n"},
      {earlier, "Stack old on rack image status: 500\n"}};
  for (const auto& c : cases) {
    // The simulator is reset before fixture_ changes, so the next run uses the fixture of this
    // case.
    sim_.reset();
    fixture_ = c.fixture;
    RunResult result = run({"-a", "update_status", "-t", "portainer", "-e", "rack", "-s", "old"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(after_startup(result), c.line);
  }
}

TEST_F(StacksIntegrationTest, DryRunCreatesAndRedeploysNothingAndWaitsForNothing) {
  const Environment env = stack_environment(make_bare_repository());
  RunResult create = run({"-a", "create_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea", "-w",
                          "swarm", "-m", "git", "--dry-run"},
                         env);
  ASSERT_EQ(create.exit_code, 0) << create.err;
  const std::string out = after_startup(create);
  // A dry run prints the request it would send, with method, path and body.
  EXPECT_NE(out.find("DRY RUN: POST /api/stacks/create/swarm/repository?endpointId=1 {"),
            std::string::npos)
      << out;
  // The repository password shows only as asterisks in the printed body.
  EXPECT_NE(out.find("\"repositoryPassword\":\"********\""), std::string::npos) << out;
  EXPECT_EQ(out.find("pat-secret"), std::string::npos);
  // Without -Z a real redeploy waits two minutes before the stops; a dry run has nothing to wait
  // for (the run would time out here otherwise).
  RunResult redeploy =
      run({"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "--dry-run"}, env);
  ASSERT_EQ(redeploy.exit_code, 0) << redeploy.err;
  EXPECT_NE(after_startup(redeploy).find("DRY RUN: POST /api/stacks/webhooks/"), std::string::npos)
      << redeploy.out;
  // Each stand-in answer is the webhook's own success: no body, nothing failed.
  RunResult at_once = run(
      {"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "-Z", "--dry-run"}, env);
  ASSERT_EQ(at_once.exit_code, 0) << at_once.err;
  const std::string lines = after_startup(at_once);
  std::size_t dry_webhooks = 0;
  // Counts lines that begin with the dry-run webhook text; the search restarts at at + 1 to move
  // past each match.
  for (std::size_t at = lines.find("\nDRY RUN: POST /api/stacks/webhooks/");
       at != std::string::npos; at = lines.find("\nDRY RUN: POST /api/stacks/webhooks/", at + 1)) {
    ++dry_webhooks;
  }
  // 13, the same number of webhooks as a real redeploy of vm01.
  EXPECT_EQ(dry_webhooks, 13u) << lines;
  EXPECT_EQ(lines.find("redeploy failed"), std::string::npos) << lines;
  // The journal covers every run in this test, so only reads reached the server: nothing was
  // created or redeployed.
  for (const auto& entry : sim().journal("portainer")) {
    EXPECT_EQ(entry["method"], "GET") << entry["path"];
  }
}

}  // namespace
}  // namespace pctl::testing
