// Portainer's image status, recreate and force update routes for an endpoint with an engine
// behind it: the model's refusals stay, the rest goes to the engine, and an engine that cannot be
// reached gets the Go client's failure in each route's own answer.
#include <gtest/gtest.h>

#include "engine/image_reference.h"
#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

constexpr const char* kSocket = "/nonexistent/portainer-sim-test/docker.sock";

TEST(EngineImageUpdatesTest, AnEngineThatCannotBeReachedFailsEachRouteItsOwnWay) {
  SimulatorOptions options;
  options.engines = {{"plain", kSocket}};
  SimHarness harness(test_fixture_text(), options);
  const std::string unreachable = std::string("Cannot connect to the Docker daemon at unix://") +
                                  kSocket + ". Is the docker daemon running?";
  const struct {
    const char* method;
    const char* path;
    const char* body;
    const char* key;
    int status;
    std::string message;  // the Status of a 200, else the error's message
    std::string details;
  } cases[] = {
      // Portainer skips a container it cannot inspect.
      {"GET", "/api/docker/2/containers/lonely/image_status", "", kAdminKey, 200, "skipped", ""},
      {"GET", "/api/docker/2/services/svc/image_status", "", kAdminKey, 500,
       "Unable to get the status of this image", unreachable},
      // As for a stack on a down endpoint: Portainer folds the Docker failure into the status.
      {"GET", "/api/stacks/2/images_status", "", kAdminKey, 200, "error", ""},
      // An inactive stack is skipped without asking the engine.
      {"GET", "/api/stacks/3/images_status", "", kAdminKey, 200, "skipped", ""},
      {"POST", "/api/docker/2/containers/lonely/recreate", R"({"PullImage":true})", kAdminKey, 500,
       "Error recreating container", "Fetch container information error: " + unreachable},
      {"POST", "/api/docker/2/containers/lonely/recreate", "{", kAdminKey, 400,
       "Invalid request payload", "unexpected EOF"},
      {"PUT", "/api/endpoints/2/forceupdateservice", R"({"serviceID":"svc","pullImage":true})",
       kAdminKey, 500, "Error looking up service", unreachable},
      {"PUT", "/api/endpoints/2/forceupdateservice", R"({"serviceID":""})", kAdminKey, 500,
       "Error looking up service", "Error: No such service: "},
      // The key and the endpoint are checked first, by the simulator.
      {"GET", "/api/docker/2/containers/lonely/image_status", "", kDeletedUserKey, 401,
       "An authorization token is invalid", "Unauthorized"},
      {"PUT", "/api/endpoints/x/forceupdateservice", R"({"serviceID":"svc"})", kAdminKey, 400,
       "Invalid environment identifier route variable", ""},
      {"GET", "/api/stacks/99/images_status", "", kAdminKey, 404,
       "Unable to find a stack with the specified identifier inside the database",
       "Object not found inside the database"},
      // Endpoint 1 has no engine behind it: the model answers.
      {"GET", "/api/stacks/1/images_status", "", kAdminKey, 200, "outdated", ""},
      {"GET", "/api/docker/1/containers/nothing/image_status", "", kLimitedKey, 403,
       "Permission denied to access environment", "Access denied to resource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    Reply reply = harness.request(ListenerKind::kPortainer, c.method, c.path, c.body,
                                  "application/json", {{"X-API-Key", c.key}});
    ASSERT_EQ(reply.status, c.status) << reply.body;
    const auto answer = reply.json();
    if (c.status == 200) {
      EXPECT_EQ(answer.value("Status", ""), c.message);
      continue;
    }
    EXPECT_EQ(answer.value("message", ""), c.message);
    if (!c.details.empty()) {
      EXPECT_EQ(answer.value("details", ""), c.details);
    }
  }
}

TEST(EngineImageUpdatesTest, ImageReferencesSplitIntoNameTagAndDigest) {
  const struct {
    const char* text;
    const char* name;
    const char* tag;
    const char* digest;
    const char* tagged;
  } cases[] = {
      {"nginx", "nginx", "", "", "nginx:latest"},
      {"gitea/gitea:1.21.11", "gitea/gitea", "1.21.11", "", "gitea/gitea:1.21.11"},
      // The colon of a registry's port is no tag.
      {"127.0.0.1:5000/test/app", "127.0.0.1:5000/test/app", "", "",
       "127.0.0.1:5000/test/app:latest"},
      {"127.0.0.1:5000/test/app:latest@sha256:abc", "127.0.0.1:5000/test/app", "latest",
       "sha256:abc", "127.0.0.1:5000/test/app:latest"},
      {"redis@sha256:def", "redis", "", "sha256:def", "redis:latest"},
  };
  for (const auto& c : cases) {
    const ImageReference reference = parse_image_reference(c.text);
    EXPECT_EQ(reference.name, c.name) << c.text;
    EXPECT_EQ(reference.tag, c.tag) << c.text;
    EXPECT_EQ(reference.digest, c.digest) << c.text;
    EXPECT_EQ(reference.tagged(), c.tagged) << c.text;
  }
  EXPECT_EQ(repo_digest_of("127.0.0.1:5000/test/app@sha256:abc"), "sha256:abc");
  EXPECT_EQ(repo_digest_of("no-digest"), "");
}

}  // namespace
}  // namespace pctl::sim::testing
