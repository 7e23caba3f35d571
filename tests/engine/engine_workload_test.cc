// portainer-sim --engine-image: the fixture's stacks of the engine-backed endpoints are on the
// engine before the simulator answers its first request.
#include "engine_stack_fixture.h"

namespace pctl::testing {
namespace {

using EngineWorkloadTest = EngineStackTest;

TEST_F(EngineWorkloadTest, FixtureStacksRunOnTheEngineOnceTheSimulatorIsReady) {
  own_stacks_ = {"engmq", "engdb", "engoff"};
  nlohmann::json fixture = nlohmann::json::parse(read(fixture_));
  fixture["stacks"] = nlohmann::json::parse(R"([
      {"id": 1, "name": "engmq", "endpoint": 3, "type": "swarm",
       "services": [{"name": "broker", "image": "eclipse-mosquitto:2.0.18", "replicas": 2}]},
      {"id": 2, "name": "engdb", "endpoint": 2, "type": "compose",
       "services": [{"name": "server", "image": "gitea/gitea:1.21.11"},
                    {"name": "db", "image": "postgres:16.4", "state": "exited"}]},
      {"id": 3, "name": "engoff", "endpoint": 2, "type": "compose", "status": 2,
       "services": [{"name": "app", "image": "app:1"}]}])");
  write(dir_ + "/fixture.json", fixture.dump());
  SimOptions options = sim_options(dir_ + "/fixture.json");
  options.extra_args = {"--engine",       "vm01=" + engine_environment().docker_host(),
                        "--engine",       "rpi5=" + engine_environment().docker_host(),
                        "--engine-image", engine_environment().image()};
  options.ready_timeout = std::chrono::seconds(90);
  sim_ = std::make_unique<SimProcess>(options);

  // Compose containers are named as Compose v2 names them; the fixture's stopped one is stopped.
  std::vector<std::string> compose;
  for (const EngineContainer& c : compose_project_containers("engdb")) {
    compose.push_back(c.name + " " + c.state + " " + c.labels.at("com.docker.compose.service"));
  }
  EXPECT_EQ(compose,
            (std::vector<std::string>{"engdb-db-1 exited db", "engdb-server-1 running server"}));
  const std::vector<EngineService> services = swarm_stack_services("engmq");
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, "engmq_broker");
  EXPECT_TRUE(eventually([] { return swarm_stack_containers("engmq").size() == 2; }, 30));
  // An inactive stack has nothing on the engine.
  EXPECT_TRUE(compose_project_containers("engoff").empty());

  // The simulator keeps the file it deployed: a stop and a start of the stack go through.
  const RunResult stopped =
      run({"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "engdb"});
  EXPECT_EQ(action_output(stopped), "Stopping stack engdb\nStack engdb : stopped\n");
  EXPECT_TRUE(compose_project_containers("engdb").empty());
  const RunResult started =
      run({"-a", "start_stack", "-t", "portainer", "-e", "vm01", "-s", "engdb"});
  EXPECT_EQ(action_output(started), "Getting endpoint\nStack engdb : started\n");
  EXPECT_EQ(compose_project_containers("engdb").size(), 2u);
}

}  // namespace
}  // namespace pctl::testing
