// Image status, container recreate and service force update.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

class ImageUpdateTest : public ::testing::Test {
 protected:
  // Returns "" when the status is not 200 rather than indexing a missing Status field. The table
  // loop can then keep going and report every bad case.
  std::string status_of(const std::string& path) {
    Reply reply = sim_.get(path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    return reply.status == 200 ? reply.json()["Status"].get<std::string>() : "";
  }

  // Default-constructed harness. The cases rely on its fixture: stacks 1 to 4, blog containers on
  // endpoint 2, a service on endpoint 1, and endpoint 3 down.
  SimHarness sim_;
};

TEST_F(ImageUpdateTest, StatusPerStackContainerAndService) {
  struct Case {
    std::string path;
    std::string status;
  };
  // Lookups that find nothing give a status rather than an error. An unknown container is
  // "skipped", and a service without task containers is "preparing". Stack 4's registry failure
  // surfaces as "error" for the whole stack.
  const std::vector<Case> cases = {
      {"/api/stacks/1/images_status?refresh=true", "outdated"},
      {"/api/stacks/2/images_status?refresh=true", "outdated"},
      {"/api/stacks/3/images_status?refresh=true", "skipped"},  // inactive
      {"/api/stacks/4/images_status?refresh=true", "error"},    // registry failure, aggregated
      {std::string("/api/docker/2/containers/") + kBlogAppContainer + "/image_status?refresh=true",
       "outdated"},
      {"/api/docker/2/containers/blog-db-1/image_status?refresh=true", "updated"},
      {"/api/docker/2/containers/sidecar/image_status", "skipped"},
      {"/api/docker/2/containers/nonexistent/image_status", "skipped"},
      {std::string("/api/docker/1/services/") + kWebAppService + "/image_status?refresh=true",
       "outdated"},
      {"/api/docker/1/services/nosuchservice/image_status", "preparing"},  // no task containers
      {"/api/docker/3/containers/x/image_status", "skipped"},  // endpoint down: inspect fails
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.path), c.status) << c.path;
  // Without refresh=true, stack 1 still answers "outdated". Comparing the whole object also
  // requires an empty Message and no other member.
  EXPECT_EQ(sim_.get("/api/stacks/1/images_status").json(),
            (Json{{"Status", "outdated"}, {"Message", ""}}));
}

TEST_F(ImageUpdateTest, StatusFailures) {
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  // Image status failures give 500. An unknown endpoint or stack gives 404 with Portainer's
  // database message.
  const std::vector<Case> cases = {
      {"/api/docker/2/containers/private-app-1/image_status?refresh=true", 500,
       "Unable to get the status of this image"},
      {"/api/docker/2/services/abc/image_status", 500, "Unable to get the status of this image"},
      {"/api/docker/9/containers/x/image_status", 404,
       "Unable to find an environment with the specified identifier inside the database"},
      {"/api/stacks/99/images_status", 404,
       "Unable to find a stack with the specified identifier inside the database"},
  };
  for (const Case& c : cases) {
    Reply reply = sim_.get(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    // Error bodies carry their text in a lowercase "message" member.
    EXPECT_EQ(reply.json()["message"], c.message) << c.path;
  }
}

TEST_F(ImageUpdateTest, RecreateWithPullGivesANewContainerWithTheCurrentImage) {
  const std::string path =
      std::string("/api/docker/2/containers/") + kBlogAppContainer + "/recreate";
  Reply reply = sim_.post(path, R"({"pullImage": true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json inspect = reply.json();
  // Recreate replaces the container, so the Id changes while the name stays.
  EXPECT_NE(inspect["Id"], kBlogAppContainer);
  EXPECT_EQ(inspect["Name"], "/blog-app-1");
  EXPECT_EQ(inspect["State"]["Running"], true);
  // The container is looked up by name, because the old Id is gone after the recreate.
  EXPECT_EQ(status_of("/api/docker/2/containers/blog-app-1/image_status?refresh=true"), "updated");

  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string details_part;
  };
  // The options key is read whatever its case: PullImage triggers the pull that fails for
  // private-app-1. The third case depends on the recreate above: kBlogAppContainer no longer
  // exists, so fetching it gives "No such container". An empty body is refused with 400 and "EOF".
  const std::vector<Case> failures = {
      {"/api/docker/2/containers/private-app-1/recreate", R"({"PullImage":true})", 500,
       "unauthorized"},
      {"/api/docker/2/containers/private-app-1/recreate", R"({"PullImage":true})", 500,
       "Pull image error app/private:1: Error response from daemon: unauthorized"},
      {std::string("/api/docker/2/containers/") + kBlogAppContainer + "/recreate",
       R"({"PullImage":false})", 500,
       "Fetch container information error: Error response from daemon: No such container"},
      {"/api/docker/2/containers/blog-db-1/recreate", "", 400, "EOF"},
  };
  for (const Case& c : failures) {
    Reply failed = sim_.post(c.path, c.body);
    EXPECT_EQ(failed.status, c.status) << c.path;
    // details is matched as a substring, so both private-app-1 cases pass on the same answer.
    EXPECT_NE(failed.json()["details"].get<std::string>().find(c.details_part), std::string::npos)
        << failed.body;
  }
}

TEST_F(ImageUpdateTest, RecreatedContainerRunsAndIsListedFirst) {
  // With pullImage false nothing is pulled, yet the container is still replaced by a running one.
  Reply reply = sim_.post("/api/docker/2/containers/lonely/recreate", R"({"pullImage":false})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json listed = sim_.containers(2);
  ASSERT_FALSE(listed.empty());
  // The new container must be at index 0 of the endpoint's list, ahead of older ones.
  EXPECT_EQ(listed[0]["Id"], reply.json()["Id"]);
  EXPECT_EQ(listed[0]["Names"][0], "/lonely");
  EXPECT_EQ(listed[0]["State"], "running");
}

// What the update does to the tasks afterwards: swarm_orchestrator_test.cc.
TEST_F(ImageUpdateTest, ForceUpdateAnswersAndRefusals) {
  // The force update answers with Warnings set to null. The image status then reads "updated", and
  // the spec's ForceUpdate counter reads 1 after this single update.
  Reply reply =
      sim_.put("/api/endpoints/1/forceupdateservice",
               std::string(R"({"serviceID":")") + kWebAppService + R"(","pullImage":true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), (Json{{"Warnings", nullptr}}));
  EXPECT_EQ(status_of(std::string("/api/docker/1/services/") + kWebAppService + "/image_status"),
            "updated");
  Json service = sim_.get(std::string("/api/endpoints/1/docker/services/") + kWebAppService).json();
  EXPECT_EQ(service["Spec"]["TaskTemplate"]["ForceUpdate"], 1);

  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  // A missing, unknown or unreachable serviceID, including one on endpoint 2, gives 500 "Error
  // looking up service". A serviceID of the wrong JSON type gives 400, and an unknown endpoint
  // gives 404.
  const std::vector<Case> failures = {
      {"/api/endpoints/1/forceupdateservice", R"({"serviceID":"nope","pullImage":false})", 500,
       "Error looking up service"},
      {"/api/endpoints/2/forceupdateservice", R"({"serviceID":"x","pullImage":false})", 500,
       "Error looking up service"},
      {"/api/endpoints/1/forceupdateservice", R"({"pullImage":false})", 500,
       "Error looking up service"},
      {"/api/endpoints/1/forceupdateservice", R"({"serviceID":7})", 400, "Invalid request payload"},
      {"/api/endpoints/9/forceupdateservice", R"({"serviceID":"x"})", 404,
       "Unable to find an environment with the specified identifier inside the database"},
  };
  for (const Case& c : failures) {
    Reply failed = sim_.put(c.path, c.body);
    EXPECT_EQ(failed.status, c.status) << c.body;
    // The body is printed instead of the path because several cases share one path.
    EXPECT_EQ(failed.json()["message"], c.message) << c.body;
  }
}

}  // namespace
}  // namespace pctl::sim::testing
