// A server that deploys stacks in the background (Portainer 2.41 and later, the simulator's
// async deploys): create_stack follows each deploy to its end, a start or stop while a stack
// deploys gets the still-deploying line, and Ctrl-C during a follow names what was left.

#include <regex>

#include "compose_repository_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

// Builds a simulator entry that answers |method| |path| on the portainer listener with |status|
// and a JSON |body|. It is passed to add_fault, which overrides the fixture's answer.
nlohmann::json answer(const std::string& method, const std::string& path, int status,
                      const std::string& body) {
  return {{"listener", "portainer"}, {"method", method}, {"path", path},
          {"status", status},        {"body", body},     {"content_type", "application/json"}};
}

class StackDeployTest : public ComposeRepositoryTest {
 protected:
  // The fixture file switches to the simulator's background deploys. It is set after the base
  // SetUp.
  void SetUp() override {
    ComposeRepositoryTest::SetUp();
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/async_stacks.json";
  }
  Environment deploy_environment() {
    Environment env = stack_environment(make_bare_repository());
    // A 4 s wait with a look every 1 s. This is the "up to 4 s" in the follow line, and short
    // enough that mosquitto is still deploying when it runs out.
    env["PORTAINERCTL_WAIT_SECONDS"] = "4";
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    return env;
  }
  static std::vector<std::string> create_args(const std::string& stack) {
    return {"-a", "create_stack", "-t", "portainer", "-e", "vm01",
            "-s", stack,          "-w", "compose",   "-m", "upload"};
  }
};

TEST_F(StackDeployTest, ACreateAnsweredWhileDeployingIsFollowedToItsEnd) {
  struct Case {
    const char* stack;
    int status;
    const char* said;
  };
  // Three ends of a follow: deployed, the deploy failed, and still deploying when the wait ran
  // out. Only the first gives status 0.
  const Case cases[] = {
      {"linkding", 0, "\xE2\x9C\x94 Stack linkding deployed\n"},
      {"pihole", 1,
       "\xE2\x9C\x96 Stack pihole: the deploy failed: failed to deploy a stack: compose up: pull "
       "access denied for pihole/pihole\n"},
      {"mosquitto", 1, "\xE2\x9C\x96 Stack mosquitto: still deploying after 4 s; "},
  };
  const Environment env = deploy_environment();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack);
    const RunResult result = run(create_args(c.stack), env);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    // out and err are searched together, so it does not matter which stream carries the final line
    // of a case.
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos)
        << result.out << result.err;
    // The follow line comes before each of the three outcomes, so every create was answered while
    // deploying.
    EXPECT_NE(result.out.find("    > Stack " + std::string(c.stack) +
                              " is deploying in the background; following it (up to 4 s)\n"),
              std::string::npos)
        << result.out;
  }
  // The listing the still-deploying line points to names the state of each.
  const RunResult listed = run({"-a", "list_stacks", "-t", "portainer", "-e", "vm01"}, env);
  // The table pads names to one width, so each row is matched with its padding.
  EXPECT_NE(listed.out.find("| mosquitto (deploying) |"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("| pihole (error)        |"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("| linkding              |"), std::string::npos) << listed.out;
  const RunResult document =
      run({"-a", "list_stacks", "-t", "portainer", "-e", "vm01", "--json"}, env);
  const nlohmann::json rows = nlohmann::json::parse(document.out);
  for (const auto& row : rows) {
    const std::string name = row["Name"];
    // value() gives "" when a row has no Deploy field, which is what linkding must show.
    EXPECT_EQ(row.value("Deploy", ""), name == "mosquitto" ? "deploying"
                                       : name == "pihole"  ? "error"
                                                           : "")
        << row;
  }
  // mosquitto is still at 3: its start and stop are refused, each with one line.
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    const RunResult result = run(
        {"-a", std::string(verb) + "_stack", "-t", "portainer", "-e", "vm01", "-s", "mosquitto"},
        env);
    EXPECT_EQ(result.exit_code, 1);
    // The refusal is one exact line, with the server's own reason in brackets.
    EXPECT_EQ(result.err, std::string("Stack mosquitto : still deploying; Portainer refused the ") +
                              verb +
                              " until its deploy has ended (Stack deployment is already in "
                              "progress)\n");
  }
}

TEST_F(StackDeployTest, WithWaitAStopEndsWithNothingLeftAndAStartWithEveryContainerUp) {
  Environment env = deploy_environment();
  // A 1 s grace for the wait. The stop's watch line then pins both the 4 s wait and the 1 s look.
  env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "1";
  const RunResult stopped =
      run({"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "web", "--wait"}, env);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(
      stopped.out.find("Stack web : stopped\n"
                       "Watching until nothing is left running (up to 4 s, a look every 1 s)\n"
                       "\xE2\x9C\x94 Stack web : stopped (nothing of it runs)\n"),
      std::string::npos)
      << stopped.out;
  const RunResult started =
      run({"-a", "start_stack", "-t", "portainer", "-e", "vm01", "-s", "web", "--wait"}, env);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  // The regex pins the counts of running and healthy containers in the final line.
  EXPECT_TRUE(std::regex_search(
      started.out,
      std::regex("\xE2\x9C\x94 Stack web : running \\(1 container running, 1 healthy\\)\n")))
      << started.out;
}

TEST_F(StackDeployTest, CtrlCDuringTheFollowSaysWhatWasLeftDeploying) {
  Environment env = deploy_environment();
  // A 120 s wait, so the follow is surely still going when Ctrl-C comes.
  env["PORTAINERCTL_WAIT_SECONDS"] = "120";
  // The shell ignores SIGINT and prints the program's status, so the test sees how the program
  // itself ended.
  std::vector<std::string> argv{
      "/bin/sh", "-c", "trap : INT; \"$0\" \"$@\"; echo \"EXIT $?\"; exec sleep 60", PCTL_BINARY};
  for (const std::string& arg : create_args("mosquitto")) argv.push_back(arg);
  PtyChild child(argv, 30, 120, env);
  // Typing waits for the follow line, so the Ctrl-C lands during the follow and not before it.
  ASSERT_TRUE(child.wait_for("following it (up to 120 s)")) << child.output();
  child.type("\x03");
  EXPECT_TRUE(
      child.wait_for("Terminated by user\r\nLeft while being watched, as last seen:\r\n"
                     "    stack mosquitto: deploying (Status 3)\r\n"))
      << child.output();
  // A Ctrl-C ends the program with status 0, as the printed status shows.
  EXPECT_TRUE(child.wait_for("EXIT 0\r\n")) << child.output();
}

class RedeployWatchTest : public ProductTest {
 protected:
  // The fixture is chosen in the constructor, before any SetUp runs.
  RedeployWatchTest() { fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/stack_watch.json"; }
  Environment watch_environment() {
    Environment env = environment();
    env["PORTAINERCTL_WAIT_SECONDS"] = "3";
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    // A grace of 0, so the watch looks at once. The 3 s wait bounds how long a redeploy is
    // followed.
    env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "0";
    return env;
  }
  std::vector<std::string> redeploy_args() const {
    // Updates every stack on vm01 and watches the redeploys.
    return {"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "-Z", "--wait"};
  }
};

// Three stacks of the fixture: blog gets a new commit, site has none, and plain is not deployed
// from git. Each gets its own line, and the run still ends with 0.
TEST_F(RedeployWatchTest, ANewCommitIsRedeployedAndTheOthersAreUnchangedWithWhy) {
  const RunResult result = run(redeploy_args(), watch_environment());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string out = result.out;
  EXPECT_NE(out.find("Watching the redeploys (up to 3 s, a look every 1 s)\n"), std::string::npos)
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\xE2\x9C\x94 blog: redeployed \\(1 container running\\)\n")))
      << out;
  EXPECT_NE(out.find("\xE2\x9C\x94 site: unchanged: no new commit in its repository (it runs "
                     "3333333)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\xE2\x9C\x94 plain: unchanged: the stack is not deployed from a git "
                     "repository, and its webhook redeploys only such a stack\n"),
            std::string::npos)
      << out;
}

TEST_F(RedeployWatchTest, ADeployThatEndsInAnErrorIsAFailedRedeploy) {
  // Overrides the answer for stack 1 (blog) with Status 4 and a deploy message. The redeploy is
  // then reported as failed with that message.
  sim().add_fault(
      answer("GET", "/api/stacks/1", 200,
             R"({"Id":1,"Name":"blog","EndpointId":2,"Type":2,"Status":4,)"
             R"("GitConfig":{"ConfigHash":"1111111111111111111111111111111111111111"},)"
             R"("DeploymentStatus":[{"Status":4,"Time":2,"Message":"pull access denied"}]})"));
  const RunResult result = run(redeploy_args(), watch_environment());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("\xE2\x9C\x96 blog: redeploy failed: the deploy failed: pull access "
                            "denied\n"),
            std::string::npos)
      << result.err;
}

TEST_F(RedeployWatchTest, ASwarmStackIsWatchedByItsServices) {
  const Environment env = watch_environment();
  const RunResult redeployed =
      run({"-a", "update_stack", "-t", "portainer", "-e", "m-s", "-s", "all", "-Z", "--wait"}, env);
  EXPECT_EQ(redeployed.exit_code, 0) << redeployed.err;
  EXPECT_NE(redeployed.out.find("\xE2\x9C\x94 wiki: redeployed (1 service running)\n"),
            std::string::npos)
      << redeployed.out;
  const RunResult stopped =
      run({"-a", "stop_stack", "-t", "portainer", "-e", "m-s", "-s", "wiki", "--wait"}, env);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("\xE2\x9C\x94 Stack wiki : stopped (nothing of it runs)\n"),
            std::string::npos)
      << stopped.out;
  const RunResult started =
      run({"-a", "start_stack", "-t", "portainer", "-e", "m-s", "-s", "wiki", "--wait"}, env);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_NE(started.out.find("\xE2\x9C\x94 Stack wiki : running (1 service running)\n"),
            std::string::npos)
      << started.out;
}

}  // namespace
}  // namespace pctl::testing
