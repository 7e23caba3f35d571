// Stack deploys of a server that deploys in the background (Portainer 2.41 and later): create
// and update answer at Status 3, the deploy ends at 1 or 4, and the routes that would start
// another deploy meanwhile answer 409.
#include <gtest/gtest.h>

#include "options.h"
#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Fixture for a server that deploys in the background: deploys end after 0.2 seconds, the stack
// named broken fails with the given error, the one named stuck never leaves Status 3, and stack 2
// starts at Status 4 with its own error.
std::string background_fixture() {
  return R"({
  "portainer": {"version": "2.41.0", "api_keys": [{"key": "ptz_qE45UPyqDLVih12niZKxeR0sVVqljA2elTQrbcIbKDV="}]},
  "deploy": {"async": true, "seconds": 0.2, "stacks": {
    "broken": {"error": "failed to deploy a stack: compose up: port is already allocated"},
    "stuck": {"stays_deploying": true}}},
  "endpoints": [{"id": 2, "name": "plain"}],
  "stacks": [
    {"id": 1, "name": "blog", "endpoint": 2, "services": [{"name": "app", "image": "app/blog:1"}]},
    {"id": 2, "name": "failed", "endpoint": 2, "status": 4,
     "deployment_error": "failed to deploy a stack: network missing",
     "services": [{"name": "app", "image": "app/failed:1"}]}
  ]})";
}

// JSON body for a string create: the name plus a one-service compose file whose image is
// app/<name>:1.
std::string string_body(const std::string& name) {
  return Json{{"Name", name},
              {"StackFileContent", "services:\n  app:\n    image: app/" + name + ":1\n"}}
      .dump();
}

// JSON body for a repository create, whose compose file path lies under a folder named after the
// stack.
std::string repository_body(const std::string& name) {
  return Json{{"Name", name},
              {"RepositoryURL", "https://git.example/home/compose.git"},
              {"ComposeFile", name + "/docker-compose.yml"}}
      .dump();
}

// Counts endpoint 2's containers whose compose project label is |project|; a container without the
// label never counts, because value() falls back to the empty string.
std::size_t project_containers(SimHarness& sim, const std::string& project) {
  std::size_t n = 0;
  for (const Json& c : sim.containers(2)) {
    if (c["Labels"].value("com.docker.compose.project", "") == project) ++n;
  }
  return n;
}

Json stack(SimHarness& sim, int id) { return sim.get("/api/stacks/" + std::to_string(id)).json(); }

TEST(BackgroundDeployTest, CreateAnswersDeployingAndTheDeployEndsActive) {
  const struct {
    const char* method;
    std::string body;
  } cases[] = {{"string", string_body("wiki")}, {"repository", repository_body("wiki")}};
  // Each method gets its own simulator, so the second case starts from the fixture rather than
  // from the first case's wiki stack.
  for (const auto& c : cases) {
    SimHarness sim(background_fixture());
    const Reply created = sim.post(
        std::string("/api/stacks/create/standalone/") + c.method + "?endpointId=2", c.body);
    ASSERT_EQ(created.status, 200) << c.method << created.body;
    const Json record = created.json();
    EXPECT_EQ(record["Status"], 3) << c.method;
    ASSERT_EQ(record["DeploymentStatus"].size(), 1u);
    EXPECT_EQ(record["DeploymentStatus"][0]["Status"], 3);
    EXPECT_EQ(project_containers(sim, "wiki"), 0u) << "nothing runs before the deploy";

    const int id = record["Id"];
    // Polls until the background deploy lands the stack at Status 1, after which the last
    // DeploymentStatus entry carries that status and an empty message.
    ASSERT_TRUE(eventually([&] { return stack(sim, id)["Status"] == 1; })) << c.method;
    const Json done = stack(sim, id);
    EXPECT_EQ(done["DeploymentStatus"].back()["Status"], 1);
    EXPECT_EQ(done["DeploymentStatus"].back()["Message"], "");
    EXPECT_EQ(project_containers(sim, "wiki"), 1u);
  }
}

TEST(BackgroundDeployTest, AFailedCloneIsStillAnsweredBeforeTheDeploy) {
  // Adds a git_repositories list ahead of the endpoints key, so the simulator knows only that one
  // URL and a create naming any other fails its clone.
  std::string fixture = background_fixture();
  fixture.insert(fixture.find("\"endpoints\""),
                 R"("git_repositories": [{"url": "https://git.example/home/compose.git"}], )");
  SimHarness sim(fixture);
  Json body = Json::parse(repository_body("wiki"));
  body["RepositoryURL"] = "https://git.example/home/elsewhere.git";
  const Reply refused =
      sim.post("/api/stacks/create/standalone/repository?endpointId=2", body.dump());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.json()["message"], "Failed to prepare stack");
  // Only the fixture's two stacks remain, so the failed create kept no record.
  EXPECT_EQ(sim.get("/api/stacks").json().size(), 2u) << "no record kept";
}

TEST(BackgroundDeployTest, AFailedDeployEndsAtErrorWithItsMessage) {
  SimHarness sim(background_fixture());
  const Reply created =
      sim.post("/api/stacks/create/standalone/string?endpointId=2", string_body("broken"));
  ASSERT_EQ(created.status, 200) << created.body;
  const int id = created.json()["Id"];
  ASSERT_TRUE(eventually([&] { return stack(sim, id)["Status"] == 4; }));
  const Json entry = stack(sim, id)["DeploymentStatus"].back();
  EXPECT_EQ(entry["Status"], 4);
  EXPECT_EQ(entry["Message"], "failed to deploy a stack: compose up: port is already allocated");
  EXPECT_EQ(project_containers(sim, "broken"), 0u);

  // Starting a stack left at Status 4 answers 409, with its deployment error as the message.
  const Reply start = sim.post("/api/stacks/" + std::to_string(id) + "/start?endpointId=2");
  EXPECT_EQ(start.status, 409);
  EXPECT_EQ(start.json()["message"], entry["Message"]);
  // A stack the fixture leaves at 4 says the same.
  EXPECT_EQ(sim.post("/api/stacks/2/start?endpointId=2").json()["message"],
            "failed to deploy a stack: network missing");
}

TEST(BackgroundDeployTest, WhileDeployingUpdateRedeployStartAndStopAreRefused) {
  SimHarness sim(background_fixture());
  const Reply created =
      sim.post("/api/stacks/create/standalone/repository?endpointId=2", repository_body("stuck"));
  ASSERT_EQ(created.status, 200) << created.body;
  // The stuck stack never finishes its deploy, so every route below meets a stack at Status 3.
  const std::string base = "/api/stacks/" + std::to_string(created.json()["Id"].get<int>());
  const struct {
    const char* method;
    std::string path;
    std::string body;
  } cases[] = {
      {"PUT", base + "?endpointId=2", string_body("stuck")},
      {"PUT", base + "/git/redeploy?endpointId=2", "{\"PullImage\":true}"},
      {"POST", base + "/start?endpointId=2", ""},
      {"POST", base + "/stop?endpointId=2", ""},
  };
  for (const auto& c : cases) {
    // Only the two PUT cases send a body; the POST routes go out empty.
    const Reply reply = std::string(c.method) == "PUT" ? sim.put(c.path, c.body) : sim.post(c.path);
    EXPECT_EQ(reply.status, 409) << c.path;
    EXPECT_EQ(
        reply.body,
        R"({"message":"Stack deployment is already in progress","details":"Stack deployment is already in progress"})")
        << c.path;
  }
  // The refusals leave the deploy where it was.
  EXPECT_EQ(stack(sim, created.json()["Id"])["Status"], 3);
}

TEST(BackgroundDeployTest, AnUpdateRedeploysInTheBackground) {
  SimHarness sim(background_fixture());
  // Id of the first container listed on endpoint 2, so the check below can see that the redeploy
  // replaced it.
  const std::string old_id = sim.containers(2)[0]["Id"];
  const Reply updated = sim.put(
      "/api/stacks/1?endpointId=2",
      Json{{"StackFileContent", "services:\n  app:\n    image: app/blog:2\n"}, {"PullImage", true}}
          .dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json()["Status"], 3);
  ASSERT_TRUE(eventually([&] { return stack(sim, 1)["Status"] == 1; }));
  const Json container = sim.containers(2)[0];
  EXPECT_NE(container["Id"], old_id);
  EXPECT_EQ(container["Image"], "app/blog:2");
  EXPECT_EQ(stack(sim, 1)["DeploymentStatus"].size(), 3u);  // the fixture's, 3, then 1
}

TEST(BackgroundDeployTest, ASynchronousServerAnswersAfterTheDeployWithoutDeploymentStatus) {
  // The default fixture deploys in the foreground: answers carry Status 1 and no DeploymentStatus
  // at all.
  SimHarness sim;
  EXPECT_FALSE(sim.get("/api/stacks/2").json().contains("DeploymentStatus"));
  const Reply updated =
      sim.put("/api/stacks/2?endpointId=2",
              Json{{"StackFileContent", "services:\n  app:\n    image: app/blog:3\n"}}.dump());
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.json()["Status"], 1);
  EXPECT_FALSE(updated.json().contains("DeploymentStatus"));
  // An empty update body is refused for its missing stack file content, and a stack without git
  // config cannot be redeployed from git.
  EXPECT_EQ(sim.put("/api/stacks/2?endpointId=2", "{}").json()["details"],
            "Invalid stack file content");
  EXPECT_EQ(sim.put("/api/stacks/2/git/redeploy?endpointId=2", "{}").json()["message"],
            "No Git config in the found stack");

  // The control API switches a running simulator to background deploys.
  auto control = sim.client(ListenerKind::kPortainer);
  // Switches the running simulator to background deploys through the control listener; after that,
  // the same stack reads back with one DeploymentStatus entry.
  auto switched =
      control->Put("/_sim/deploy", R"({"async": true, "seconds": 0.1})", "application/json");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->status, 204);
  EXPECT_EQ(sim.get("/api/stacks/2").json()["DeploymentStatus"].size(), 1u);
  // A non-boolean async value is a bad request.
  auto refused = control->Put("/_sim/deploy", R"({"async": "yes"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

TEST(BackgroundDeployTest, TheSwitchOnTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::optional<double> seconds;
    int exit_code;
  } cases[] = {
      {{"--fixture", "f.json"}, std::nullopt, 0},
      {{"--fixture", "f.json", "--async-deploy"}, 2.0, 0},
      {{"--fixture", "f.json", "--async-deploy=0.5"}, 0.5, 0},
      {{"--fixture", "f.json", "--async-deploy=soon"}, std::nullopt, 2},
      {{"--fixture", "f.json", "--async-deploy=-1"}, std::nullopt, 2},
  };
  // The bare flag gives 2 seconds, a value after = sets the seconds, and a word or a negative
  // number ends parsing with exit code 2.
  for (const auto& c : cases) {
    std::string message;
    int exit_code = 0;
    const auto options = parse_options(c.args, message, exit_code);
    EXPECT_EQ(exit_code, c.exit_code) << c.args.back() << message;
    // A failed parse may return no options, so the seconds are checked only when options came
    // back.
    if (options) {
      EXPECT_EQ(options->async_deploy_seconds, c.seconds) << c.args.back();
    }
  }
  ProgramOptions options;
  options.async_deploy_seconds = 0.5;
  Json fixture = Json::object();
  // Setting the seconds makes add_command_line_credentials write a deploy object with async true
  // into the fixture.
  add_command_line_credentials(options, fixture);
  EXPECT_EQ(fixture["deploy"], (Json{{"async", true}, {"seconds", 0.5}}));
}

}  // namespace
}  // namespace pctl::sim::testing
