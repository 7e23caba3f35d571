// A server that deploys stacks in the background (Portainer 2.41 and later), played by faults
// on the simulator's routes: create_stack follows the deploy to its end, a start or stop while
// it runs gets the still-deploying line, and Ctrl-C during the follow names what was left.

#include <regex>

#include "compose_repository_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

const char* const kCreate = "/api/stacks/create/standalone/file";

std::string record(int status, const std::string& message = "") {
  return R"({"Id":99,"Name":"linkding","EndpointId":2,"Type":2,"Status":)" +
         std::to_string(status) + R"(,"DeploymentStatus":[{"Status":)" + std::to_string(status) +
         R"(,"Time":1766000000,"Message":")" + message + R"("}]})";
}

nlohmann::json answer(const std::string& method, const std::string& path, int status,
                      const std::string& body, std::optional<int> times = std::nullopt) {
  nlohmann::json fault = {
      {"listener", "portainer"}, {"method", method}, {"path", path},
      {"status", status},        {"body", body},     {"content_type", "application/json"}};
  if (times) fault["times"] = *times;
  return fault;
}

class StackDeployTest : public ComposeRepositoryTest {
 protected:
  Environment deploy_environment() {
    Environment env = stack_environment(make_bare_repository());
    env["PORTAINERCTL_WAIT_SECONDS"] = "3";
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    return env;
  }
  std::vector<std::string> create_args() const {
    return {"-a", "create_stack", "-t", "portainer", "-e", "vm01",
            "-s", "linkding",     "-w", "compose",   "-m", "upload"};
  }
};

TEST_F(StackDeployTest, ACreateAnsweredWhileDeployingIsFollowedToItsEnd) {
  struct Case {
    const char* what;
    std::vector<int> looks;  // the record's Status at each look, the last for good
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"deployed", {3, 3, 1}, 0, "\xE2\x9C\x94 Stack linkding deployed\n"},
      {"failed",
       {3, 4},
       1,
       "\xE2\x9C\x96 Stack linkding: the deploy failed: compose up: no such image\n"},
      {"still deploying", {3}, 1, "\xE2\x9C\x96 Stack linkding: still deploying after 3 s; "},
  };
  const Environment env = deploy_environment();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim().reset();
    sim().add_fault(answer("POST", kCreate, 200, record(3), 1));
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const bool last = i + 1 == c.looks.size();
      sim().add_fault(answer("GET", "/api/stacks/99", 200,
                             record(c.looks[i], "compose up: no such image"),
                             last ? std::nullopt : std::optional<int>(1)));
    }
    const RunResult result = run(create_args(), env);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos)
        << result.out << result.err;
    EXPECT_NE(result.out.find("    > Stack linkding is deploying in the background; following it "
                              "(up to 3 s)\n"),
              std::string::npos)
        << result.out;
    // A look each second until the end: for the deploy still going, until the window's end.
    const std::size_t looks = entries_with("GET", "/stacks/99").size();
    if (c.looks.size() > 1) {
      EXPECT_EQ(looks, c.looks.size());
    } else {
      EXPECT_GE(looks, 3u);
    }
  }
}

TEST_F(StackDeployTest, AStartOrStopWhileTheStackDeploysSaysSoInOneLine) {
  const Environment env = deploy_environment();
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    sim().reset();
    sim().add_fault(answer("POST", std::string("/api/stacks/*/") + verb, 409,
                           R"({"message":"Stack deployment is already in progress",)"
                           R"("details":"Stack deployment is already in progress"})"));
    const RunResult result = run(
        {"-a", std::string(verb) + "_stack", "-t", "portainer", "-e", "vm01", "-s", "web"}, env);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, std::string("Stack web : still deploying; Portainer refused the ") +
                              verb +
                              " until its deploy has ended (Stack deployment is already in "
                              "progress)\n");
  }
}

TEST_F(StackDeployTest, WithWaitAStopEndsWithNothingLeftAndAStartWithEveryContainerUp) {
  Environment env = deploy_environment();
  env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "1";
  const RunResult stopped =
      run({"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "web", "--wait"}, env);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_NE(
      stopped.out.find("Stack web : stopped\n"
                       "Watching until nothing is left running (up to 3 s, a look every 1 s)\n"
                       "\xE2\x9C\x94 Stack web : stopped (nothing of it runs)\n"),
      std::string::npos)
      << stopped.out;
  const RunResult started =
      run({"-a", "start_stack", "-t", "portainer", "-e", "vm01", "-s", "web", "--wait"}, env);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_TRUE(std::regex_search(
      started.out, std::regex("\xE2\x9C\x94 Stack web : running \\(\\d+ containers? running\\)\n")))
      << started.out;
}

TEST_F(StackDeployTest, CtrlCDuringTheFollowSaysWhatWasLeftDeploying) {
  Environment env = deploy_environment();
  env["PORTAINERCTL_WAIT_SECONDS"] = "120";
  sim().add_fault(answer("POST", kCreate, 200, record(3), 1));
  sim().add_fault(answer("GET", "/api/stacks/99", 200, record(3)));
  std::vector<std::string> argv{
      "/bin/sh", "-c", "trap : INT; \"$0\" \"$@\"; echo \"EXIT $?\"; exec sleep 60", PCTL_BINARY};
  for (const std::string& arg : create_args()) argv.push_back(arg);
  PtyChild child(argv, 30, 120, env);
  ASSERT_TRUE(child.wait_for("following it (up to 120 s)")) << child.output();
  child.type("\x03");
  EXPECT_TRUE(
      child.wait_for("Terminated by user\r\nLeft while being watched, as last seen:\r\n"
                     "    stack linkding: deploying (Status 3)\r\n"))
      << child.output();
  EXPECT_TRUE(child.wait_for("EXIT 0\r\n")) << child.output();
}

class RedeployWatchTest : public ProductTest {
 protected:
  RedeployWatchTest() { fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/stack_watch.json"; }
  Environment watch_environment() {
    Environment env = environment();
    env["PORTAINERCTL_WAIT_SECONDS"] = "3";
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "0";
    return env;
  }
  std::vector<std::string> redeploy_args() const {
    return {"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "-Z", "--wait"};
  }
};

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
