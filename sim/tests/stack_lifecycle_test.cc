// Stack stop, start, delete and webhook redeploys, with what each does to Docker's state.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Containers without the compose project label count as project "", so they never match a real
// project name.
std::size_t count_project(const Json& containers, const std::string& project) {
  std::size_t n = 0;
  for (const auto& c : containers) {
    if (c["Labels"].value("com.docker.compose.project", "") == project) ++n;
  }
  return n;
}

class StackLifecycleTest : public ::testing::Test {
 protected:
  SimHarness sim_;
};

// Runs stop, stop again, start and start again in order. Each step depends on the state the step
// before it left.
TEST_F(StackLifecycleTest, StopRemovesTheWorkloadAndStartBringsItBack) {
  Reply stopped = sim_.post("/api/stacks/2/stop?endpointId=2");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.json()["Id"], 2);
  EXPECT_EQ(stopped.json()["Status"], 2);
  // Stop removes the blog containers outright rather than leaving them exited.
  EXPECT_EQ(count_project(sim_.containers(2), "blog"), 0u);  // compose down

  Reply again = sim_.post("/api/stacks/2/stop?endpointId=2");
  // A second stop is refused with 400 while the stack has status 2.
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["message"], "Stack is already inactive");

  Reply started = sim_.post("/api/stacks/2/start?endpointId=2");
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.json()["Status"], 1);
  // Start recreates both blog services, app and db.
  EXPECT_EQ(count_project(sim_.containers(2), "blog"), 2u);

  Reply running = sim_.post("/api/stacks/2/start?endpointId=2");
  // Starting an active stack is a 409 that quotes its name.
  EXPECT_EQ(running.status, 409);
  EXPECT_EQ(running.json()["message"], "A stack with the name 'blog' is already running");
}

// On endpoint 1, stopping web empties both the service list and the container list, so nothing
// else runs there.
TEST_F(StackLifecycleTest, SwarmStopRemovesServicesAndTasks) {
  ASSERT_EQ(sim_.post("/api/stacks/1/stop?endpointId=1").status, 200);
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/services").json(), Json::array());
  EXPECT_EQ(sim_.containers(1), Json::array());
  ASSERT_EQ(sim_.post("/api/stacks/1/start?endpointId=1").status, 200);
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/services").json().size(), 2u);
}

TEST_F(StackLifecycleTest, StartStopRefusals) {
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  // Identifier, stack, endpoint-parameter, endpoint and down-endpoint failures each get their own
  // status. Stack 5 sits on endpoint 3, which is down.
  const std::vector<Case> cases = {
      {"/api/stacks/x/start?endpointId=2", 400, "Invalid stack identifier route variable"},
      {"/api/stacks/99/start?endpointId=2", 404,
       "Unable to find a stack with the specified identifier inside the database"},
      {"/api/stacks/2/start", 400, "Invalid query parameter: endpointId"},
      {"/api/stacks/2/stop?endpointId=42", 404,
       "Unable to find an environment with the specified identifier inside the database"},
      {"/api/stacks/5/stop?endpointId=3", 500, "Unable to stop stack"},
  };
  for (const Case& c : cases) {
    Reply reply = sim_.post(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.json()["message"], c.message) << c.path;
  }
}

TEST_F(StackLifecycleTest, DeleteRemovesRecordAndContainers) {
  // 204 with an empty body, and the record and containers are both gone.
  Reply deleted = sim_.del("/api/stacks/2?endpointId=2&removeVolumes=true");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(count_project(sim_.containers(2), "blog"), 0u);
  EXPECT_EQ(sim_.get("/api/stacks/2").status, 404);
  // A repeated delete finds no record and answers 404.
  Reply again = sim_.del("/api/stacks/2?endpointId=2&removeVolumes=true");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json()["message"],
            "Unable to find a stack with the specified identifier inside the database");
}

TEST_F(StackLifecycleTest, WebhooksArePublicAndRedeployWithAPull) {
  // The first listed container on endpoint 2, used to see whether a redeploy has created new
  // containers yet.
  const std::string old_id = sim_.containers(2)[0]["Id"];
  // The blog stack's Business webhook forces a pull: its outdated image becomes current.
  Reply hook = sim_.request(ListenerKind::kPortainer, "POST",
                            std::string("/api/stacks/webhooks/") + kBlogWebhook);
  EXPECT_EQ(hook.status, 204);
  EXPECT_EQ(hook.body, "");
  // The redeploy runs after the answer, as Portainer's background deployment does.
  EXPECT_EQ(sim_.get("/api/stacks/2/images_status?refresh=true").json()["Status"], "outdated");
  // The answer came before the redeploy ran, so the same container is still listed first.
  EXPECT_EQ(sim_.containers(2)[0]["Id"], old_id);
  // The redeploy pulls the image, so the status moves from outdated to updated once it finishes.
  EXPECT_TRUE(eventually([&] {
    return sim_.get("/api/stacks/2/images_status?refresh=true").json()["Status"] == "updated";
  }));
  // Upper case works too: ids are compared ignoring case.
  std::string upper = kWebWebhook;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Sent without an API key, like every call here: webhooks need no key.
  EXPECT_EQ(sim_.request(ListenerKind::kPortainer, "POST", "/api/stacks/webhooks/" + upper).status,
            204);

  // A well-formed id that no stack has gives 404, while a malformed one gives 400.
  Reply unknown = sim_.request(ListenerKind::kPortainer, "POST",
                               "/api/stacks/webhooks/44444444-4444-4444-8444-444444444444");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["message"], "Unable to find the stack by webhook ID");
  Reply invalid = sim_.request(ListenerKind::kPortainer, "POST", "/api/stacks/webhooks/abc");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.json()["message"], "Invalid webhook identifier route variable");
}

TEST_F(StackLifecycleTest, ImageStatusOfStoppedAndEmptyActiveStacksAndAnswersEndWithoutLineFeed) {
  // Stopping the blog stack's containers leaves an active stack with nothing running.
  for (const auto& container : sim_.containers(2)) {
    if (container["Labels"].value("com.docker.compose.project", "") != "blog") continue;
    const std::string id = container["Id"];
    // The Docker stop answers 204 for each blog container while the stack record stays active.
    EXPECT_EQ(sim_.post("/api/endpoints/2/docker/containers/" + id + "/stop").status, 204);
  }
  Reply stopped = sim_.get("/api/stacks/2/images_status?refresh=true");
  // An active stack with nothing running reports "preparing", matched byte for byte, which also
  // shows there is no trailing line feed.
  EXPECT_EQ(stopped.body, R"({"Status":"preparing","Message":""})");
  // An error body for an unknown stack also ends at its closing brace.
  EXPECT_EQ(sim_.get("/api/stacks/999").body.back(), '}');
  EXPECT_EQ(sim_.get("/api/stacks").body.back(), ']');
  // Docker's own answers keep the encoder's line feed.
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/containers/json").body.back(), '\n');
}

// Each case builds its own fixture and harness, so the simulator reads the choice at construction.
TEST(StackImageStatusOfDownEndpoint, IsAFixtureChoice) {
  struct Case {
    std::string choice;  // empty: not in the fixture
    int status;
    std::string body_part;
  };
  // Leaving the key out behaves like "error": 200 with status error. Only "500" turns the answer
  // into a 500.
  const Case cases[] = {{"", 200, R"({"Status":"error","Message":""})"},
                        {"500", 500, "Unable to get the status of this stack"},
                        {"error", 200, R"({"Status":"error","Message":""})"}};
  for (const auto& c : cases) {
    auto fixture = nlohmann::ordered_json::parse(test_fixture_text());
    if (!c.choice.empty()) fixture["portainer"]["down_endpoint_stack_status"] = c.choice;
    SimHarness sim(fixture.dump());
    Reply reply = sim.get("/api/stacks/5/images_status?refresh=true");
    EXPECT_EQ(reply.status, c.status) << c.choice;
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
  }
}

}  // namespace
}  // namespace pctl::sim::testing
