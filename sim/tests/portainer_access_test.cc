// Authentication, routing of unknown paths, and the inventory listings.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

// Default-constructed harness. The tests use its fixture's four endpoints, five stacks and admin,
// limited and deleted-user keys.
class PortainerAccessTest : public ::testing::Test {
 protected:
  SimHarness sim_;
};

TEST_F(PortainerAccessTest, KeyFailuresGetPortainersBodies) {
  struct Case {
    httplib::Headers headers;
    std::string path;
    std::string message;
  };
  // Whether the key is absent, unknown, sent as a Bearer token or belongs to a deleted user, the
  // answer is 401. Only the message differs.
  const std::vector<Case> cases = {
      {{}, "/api/endpoints", "A valid authorization token is missing"},
      {{{"X-API-Key", "ptr_unknown"}}, "/api/endpoints", "Invalid JWT token"},
      {{{"Authorization", "Bearer abc"}}, "/api/stacks", "Invalid JWT token"},
      {{{"X-API-Key", kDeletedUserKey}}, "/api/stacks", "An authorization token is invalid"},
  };
  for (const Case& c : cases) {
    Reply reply = sim_.request(ListenerKind::kPortainer, "GET", c.path, "", "", c.headers);
    EXPECT_EQ(reply.status, 401) << c.message;
    // The whole body is compared, so exactly message and details must be present.
    EXPECT_EQ(reply.json(),
              (nlohmann::ordered_json{{"message", c.message}, {"details", "Unauthorized"}}));
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
  }
}

TEST_F(PortainerAccessTest, KeyIsAlsoTakenFromTheQuery) {
  // The empty second argument sends no key header, so this 200 can only come from the x-api-key
  // query parameter.
  EXPECT_EQ(sim_.get(std::string("/api/endpoints?x-api-key=") + kAdminKey, "").status, 200);
}

TEST_F(PortainerAccessTest, UnknownPathsAnswerLikeGorillaMux) {
  Reply unknown = sim_.get("/api/nothing/here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_EQ(unknown.header("Content-Type"), "text/plain; charset=utf-8");
  // Without a key too: routing comes before authentication.
  EXPECT_EQ(sim_.get("/api/nothing", "").status, 404);
  // A known path with an unsupported method gives 405 with an empty body, unlike the 404 text for
  // unknown paths.
  Reply wrong_method = sim_.post("/api/stacks/1");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.body, "");
}

// Endpoints come in id order, and the status is 1 for up and 2 for down. The Swarm flag sits in
// the first snapshot.
TEST_F(PortainerAccessTest, EndpointsListInDatabaseOrderWithStatus) {
  Reply reply = sim_.get("/api/endpoints");
  ASSERT_EQ(reply.status, 200);
  auto list = reply.json();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["Id"], 1);
  EXPECT_EQ(list[0]["Name"], "manager");
  EXPECT_EQ(list[0]["Status"], 1);
  EXPECT_EQ(list[2]["Name"], "down");
  EXPECT_EQ(list[2]["Status"], 2);
  EXPECT_EQ(list[0]["Snapshots"][0]["Swarm"], true);
  // X-Total-Count gives the number of endpoints listed, 4 here.
  EXPECT_EQ(reply.header("X-Total-Count"), "4");
}

// The limited key sees only endpoint "plain". A direct request to endpoint 1 gets 403, and every
// stack it lists belongs to endpoint 2.
TEST_F(PortainerAccessTest, LimitedKeySeesOnlyItsEndpoints) {
  auto list = sim_.get("/api/endpoints", kLimitedKey).json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Name"], "plain");
  Reply denied = sim_.get("/api/endpoints/1/docker/info", kLimitedKey);
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.json()["message"], "Permission denied to access environment");
  for (const auto& stack : sim_.get("/api/stacks", kLimitedKey).json()) {
    EXPECT_EQ(stack["EndpointId"], 2);
  }
}

// The Swarm stack (Type 1) carries its webhook under AutoUpdate and leaves Webhook empty. The
// standalone stack (Type 2) has a null AutoUpdate and a top-level Webhook. Git passwords are
// returned as an empty string.
TEST_F(PortainerAccessTest, StacksCarryWebhooksTheBusinessWay) {
  auto stacks = sim_.get("/api/stacks").json();
  ASSERT_EQ(stacks.size(), 5u);
  const auto& web = stacks[0];
  EXPECT_EQ(web["Name"], "web");
  EXPECT_EQ(web["Type"], 1);
  EXPECT_EQ(web["SwarmId"], "clusterid0000000000000001");
  EXPECT_EQ(web["AutoUpdate"]["Webhook"], kWebWebhook);
  EXPECT_EQ(web["AutoUpdate"]["ForcePullImage"], true);
  EXPECT_EQ(web["GitConfig"]["Authentication"]["Password"], "");
  EXPECT_EQ(web["Webhook"], "");
  const auto& blog = stacks[1];
  EXPECT_EQ(blog["Type"], 2);
  EXPECT_EQ(blog["SwarmId"], "");
  EXPECT_TRUE(blog["AutoUpdate"].is_null());
  EXPECT_TRUE(blog["GitConfig"].is_null());
  EXPECT_EQ(blog["Webhook"], kBlogWebhook);
  EXPECT_EQ(blog["Env"], (nlohmann::ordered_json::array({{{"name", "TZ"}, {"value", "UTC"}}})));
  EXPECT_EQ(stacks[2]["Status"], 2);
}

TEST_F(PortainerAccessTest, StackListFilters) {
  // filters is percent-encoded JSON. One filter selects by EndpointID, matching 3 stacks. The
  // other uses the lowercase key swarmid, matching 1 stack.
  EXPECT_EQ(sim_.get("/api/stacks?filters=%7B%22EndpointID%22%3A2%7D").json().size(), 3u);
  EXPECT_EQ(sim_.get("/api/stacks?filters=%7B%22swarmid%22%3A%22clusterid0000000000000001%22%7D")
                .json()
                .size(),
            1u);
  // A filters value that is not valid JSON gives 400 rather than being ignored.
  Reply bad = sim_.get("/api/stacks?filters=%7Bnope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["message"], "Invalid query parameter: filters");
}

}  // namespace
}  // namespace pctl::sim::testing
