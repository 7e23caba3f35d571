// update_containers and update_service with --wait against a real engine: the inspect and the
// service record as the engine gives them are read as the watch expects.
#include <nlohmann/json.hpp>

#include "engine_maintenance.h"

namespace pctl::testing {
namespace {

using EngineWatchTest = EngineMaintenanceTest;

// Both builds are plain, so the new container has no health check; with polls each second and a 2
// s grace, the watch passes it once it has run for the grace time, well inside the 30 s limit.
TEST_F(EngineWatchTest, ARecreatedContainerWithoutAHealthCheckPassesAfterTheGraceTime) {
  // Builds without a HEALTHCHECK: Docker would take the newer build's into the new container.
  const std::string image = workload_.image("watch", "plain");
  const std::string old_id = workload_.compose_container("mealie", "mealie", image);
  workload_.push(image, "v2", "plain");
  Environment env = environment();
  env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
  env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "2";
  env["PORTAINERCTL_WAIT_SECONDS"] = "30";
  const RunResult updated = run({"-t", "portainer", "-a", "update_containers", "-e", kEndpoint,
                                 "--service-id", old_id, "--wait", "--json"},
                                env);
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  // The JSON results come last on standard output, so the last "[{" marks where the array starts.
  const std::size_t document = updated.out.rfind("[{");
  ASSERT_NE(document, std::string::npos) << updated.out << updated.err;
  const nlohmann::json results = nlohmann::json::parse(updated.out.substr(document));
  EXPECT_EQ(results.at(0).value("status", ""), "updated") << results.dump();
  // The watch's progress goes to standard error, and the 2 s it reports is the grace time set
  // above.
  EXPECT_NE(updated.err.find("mealie-mealie-1  \xE2\x9C\x94 running for 2 s (no health check)"),
            std::string::npos)
      << updated.err;
  EXPECT_EQ(app_version("mealie-mealie-1"), "v2");
}

// update_service --wait follows the forced rollout, polling each second for up to 60 s, and prints
// completed on standard output once the rollout ends.
TEST_F(EngineWatchTest, AForceUpdatedServiceIsFollowedUntilItsRolloutCompletes) {
  const std::string image = workload_.image("watched-service");
  const std::string id = workload_.stack_service("paperless", "web", image);
  workload_.push(image, "v2");
  Environment env = environment();
  env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
  env["PORTAINERCTL_WAIT_SECONDS"] = "60";
  const RunResult updated = run({"-t", "portainer", "-a", "update_service", "-e", kSwarmEndpoint,
                                 "--service-id", id, "--update", "--wait"},
                                env);
  EXPECT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("paperless_web  \xE2\x9C\x94 completed after "), std::string::npos)
      << updated.out << updated.err;
}

}  // namespace
}  // namespace pctl::testing
