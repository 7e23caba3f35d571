// The image check made through Portainer's Docker proxy (PORTAINERCTL_IMAGE_CHECK=engine) against
// a real engine and registry: it finds what Portainer's image-status route finds, line for line.
#include "engine_maintenance.h"

namespace pctl::testing {
namespace {

using EngineImageCheckTest = EngineMaintenanceTest;

TEST_F(EngineImageCheckTest, TheDockerProxyCheckAgreesWithTheRouteBeforeAndAfterAPush) {
  const std::string image = workload_.image("enginecheck");
  const std::string container = workload_.compose_container("immich", "server", image);
  const std::string service_image = workload_.image("enginecheck-service");
  const std::string service = workload_.stack_service("authentik", "worker", service_image);

  auto both_ways = [&](const std::vector<std::string>& args, int code) {
    std::vector<std::string> full = {"-t", "portainer"};
    full.insert(full.end(), args.begin(), args.end());
    Environment route = environment();
    route["PORTAINERCTL_IMAGE_CHECK"] = "portainer";
    Environment engine = environment();
    engine["PORTAINERCTL_IMAGE_CHECK"] = "engine";
    const RunResult by_route = run(full, route);
    sim().clear_journal();
    const RunResult by_engine = run(full, engine);
    EXPECT_EQ(by_route.exit_code, code) << by_route.out << by_route.err;
    EXPECT_EQ(by_engine.exit_code, by_route.exit_code) << by_engine.out << by_engine.err;
    EXPECT_EQ(action_output(by_engine), action_output(by_route));
    std::size_t asked = 0;
    for (const auto& entry : sim().journal("portainer")) {
      const std::string path = entry["path"].get<std::string>();
      EXPECT_EQ(path.find("image_status"), std::string::npos) << path;
      if (path.find("/docker/distribution/") != std::string::npos) ++asked;
    }
    EXPECT_GT(asked, 0u);
    return action_output(by_engine);
  };
  const std::vector<std::string> containers = {
      "-a", "update_containers", "-e", kEndpoint, "--service-id", "all", "--check"};
  const std::vector<std::string> services = {
      "-a", "update_service", "-e", kSwarmEndpoint, "--service-id", service, "--check"};

  both_ways(containers, 0);
  both_ways(services, 0);
  workload_.push(image, "v2");
  workload_.push(service_image, "v2");
  const std::string outdated = both_ways(containers, 3);
  EXPECT_NE(outdated.find("immich-server-1"), std::string::npos) << outdated;
  both_ways(services, 3);

  // Updated (the container recreated with a pull, the service force-updated): up to date again.
  const RunResult recreated =
      run_action({"-a", "update_containers", "-e", kEndpoint, "--service-id", container});
  EXPECT_EQ(recreated.exit_code, 0) << recreated.err;
  const std::string old_task = task_containers(service, "running").at(0);
  const RunResult forced = run_action(
      {"-a", "update_service", "-e", kSwarmEndpoint, "--service-id", service, "--update"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // The route looks at the running tasks, the check through the proxy at the service's spec:
  // both agree once the new task has replaced the old one.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> running = task_containers(service, "running");
    return running.size() == 1 && running[0] != old_task;
  }));
  const std::vector<std::string> after = {
      "-a", "update_containers", "-e", kEndpoint, "--service-id", "all", "--check"};
  both_ways(after, 0);
  both_ways(services, 0);
}

}  // namespace
}  // namespace pctl::testing
