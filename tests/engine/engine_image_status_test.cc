// update_status and refresh_status against a real engine: a stack's image status follows the
// registry's digest of the tag its containers and services run.
#include "engine_maintenance.h"

namespace pctl::testing {
namespace {

using EngineImageStatusTest = EngineMaintenanceTest;

// For example, status_line("gitea", "updated") gives `Stack gitea on m-s image status:
// {"Status":"updated","Message":""}` followed by a newline.
std::string status_line(const std::string& stack, const std::string& status) {
  return "Stack " + stack + " on m-s image status: {\"Status\":\"" + status +
         "\",\"Message\":\"\"}\n";
}

// The same image backs a Swarm service of gitea and a compose container of grafana. A single push
// therefore makes both outdated.
TEST_F(EngineImageStatusTest, StacksTurnOutdatedWhenTheRegistryGetsANewImage) {
  const std::string image = workload_.image("status");
  workload_.stack_service("gitea", "server", image);
  workload_.compose_container("grafana", "grafana", image);
  // The three stack names all follow "-s", and each gets a status line in this order.
  const std::vector<std::string> args = {"-a", "update_status", "-e",      kSwarmEndpoint,
                                         "-s", "gitea",         "grafana", "authentik"};

  // Before any push, every stack reports updated, and the run exits 0.
  const RunResult current = run_action(args);
  EXPECT_EQ(current.exit_code, 0) << current.err;
  // authentik is a Swarm stack without services on the engine.
  EXPECT_EQ(action_output(current), "Endpoint down\n" + status_line("gitea", "updated") +
                                        status_line("grafana", "updated") +
                                        status_line("authentik", "updated"));

  // Pushing v2 changes the registry's digest for the tag the stacks run.
  workload_.push(image, "v2");
  std::vector<std::string> checked = args;
  // With --check, an outdated stack makes the run exit 3 instead of 0.
  checked.push_back("--check");
  const RunResult outdated = run_action(checked);
  EXPECT_EQ(outdated.exit_code, 3) << outdated.err;
  EXPECT_EQ(action_output(outdated), "Endpoint down\n" + status_line("gitea", "outdated") +
                                         status_line("grafana", "outdated") +
                                         status_line("authentik", "updated"));
}

// After the push, the refresh asks each stack's image status once.
TEST_F(EngineImageStatusTest, RefreshStatusAsksForEveryStackOfMs) {
  const std::string image = workload_.image("refresh");
  workload_.stack_service("homepage", "homepage", image);
  workload_.push(image, "v2");
  const RunResult refreshed = run_action({"-a", "refresh_status"});
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  std::string paths;
  // Expects one refresh path per stack id from 1 through 5, in ascending order.
  for (int stack = 1; stack <= 5; ++stack) {
    paths += "/stacks/" + std::to_string(stack) + "/images_status?refresh=true\n";
  }
  EXPECT_EQ(action_output(refreshed), "Endpoint down\n" + paths);
  std::vector<int> statuses;
  // Collects the HTTP status of every images_status request in the journal. All five must have
  // been answered 200.
  for (const auto& entry : sim().journal("portainer")) {
    if (entry["path"].get<std::string>().find("/images_status") != std::string::npos) {
      statuses.push_back(entry["status"].get<int>());
    }
  }
  EXPECT_EQ(statuses, std::vector<int>(5, 200));

  // The answer the refresh got for homepage (stack 4): its service runs the older image.
  const httplib::Result homepage = portainer_request("GET", "/stacks/4/images_status?refresh=true");
  ASSERT_TRUE(homepage);
  EXPECT_EQ(homepage->body, R"({"Status":"outdated","Message":""})");
}

}  // namespace
}  // namespace pctl::testing
