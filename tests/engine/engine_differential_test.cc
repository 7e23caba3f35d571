// The engine judges the model: the same portainerctl runs against a simulator whose endpoint vm01
// is modelled and against one whose vm01 is the suite's real engine holding the same workload
// (tests/engine/fixtures/differential.json). What the tool prints, and its exit status, must be
// the same on both sides once what legitimately differs (ids, image digests, the simulators'
// addresses) is blanked.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "command_lines.h"
#include "engine_environment.h"
#include "engine_workload.h"
#include "integration/product_fixture.h"

namespace pctl::testing {
namespace {

constexpr const char* kFixture = PCTL_SOURCE_DIR "/tests/engine/fixtures/differential.json";
constexpr const char* kOutdatedFixture =
    PCTL_SOURCE_DIR "/tests/engine/fixtures/differential-outdated.json";
constexpr const char* kEndpoint = "vm01";

/// One run of the tool: a name for the failure messages, its arguments after "-t portainer -e
/// vm01", and variables added to its environment.
struct Scenario {
  std::string name;
  std::vector<std::string> args;
  Environment extra_env = {};
};

/// Scenarios that share one simulator per side, run in this order.
struct ScenarioGroup {
  std::string name;
  std::vector<Scenario> scenarios;
  /// Empty: the fixture differential.json, its services on the suite's test image, current in
  /// the registry. Else differential-outdated.json, its services on
  /// 127.0.0.1:5000/test/NAME:latest, which the registry has a newer build of once the engine runs
  /// them.
  std::string outdated_image = "";
};

const Environment kSecretValues = {{"gitea_runner_registration_token", "runner-token-value-1"},
                                   {"influxdb2-admin-token", "influx-token-value-2"},
                                   {"wordpress_db_password", "wordpress-password-3"}};

// Reads first; then what changes the endpoint, each change followed by what shows it.
const std::vector<ScenarioGroup> kGroups = {
    {"reading and secrets",
     {{"list_containers", {"-a", "list_containers"}},
      {"list_containers --json", {"-a", "list_containers", "--json"}},
      {"list_stacks", {"-a", "list_stacks"}},
      {"list_stacks --json", {"-a", "list_stacks", "--json"}},
      {"update_status", {"-a", "update_status", "-s", "all"}},
      {"update_status --check", {"-a", "update_status", "-s", "all", "--check"}},
      {"update_status --check --json", {"-a", "update_status", "-s", "all", "--check", "--json"}},
      {"update_containers --check",
       {"-a", "update_containers", "--service-id", "all", "--check", "-E", "none"}},
      {"update_containers --check --json",
       {"-a", "update_containers", "--service-id", "all", "--check", "-E", "none", "--json"}},
      {"update_service --check",
       {"-a", "update_service", "--service-id", "all", "--check", "-E", "none"}},
      {"update_service --check --json",
       {"-a", "update_service", "--service-id", "all", "--check", "-E", "none", "--json"}},
      {"secrets created", {"-a", "secrets"}, kSecretValues},
      {"secrets again: already exists", {"-a", "secrets"}, kSecretValues}}},
    {"stop and start",
     {{"stop_containers", {"-a", "stop_containers", "-s", "web"}},
      {"stop_containers again: 304", {"-a", "stop_containers", "-s", "web"}},
      {"list_containers after the stop", {"-a", "list_containers"}},
      {"start_containers", {"-a", "start_containers", "-s", "web"}},
      {"list_containers after the start", {"-a", "list_containers"}}}},
    {"outdated images",
     {{"update_status --check", {"-a", "update_status", "-s", "all", "--check"}},
      {"update_containers --check",
       {"-a", "update_containers", "--service-id", "all", "--check", "-E", "none"}},
      {"update_containers --check --json",
       {"-a", "update_containers", "--service-id", "all", "--check", "-E", "none", "--json"}},
      {"update_service --check",
       {"-a", "update_service", "--service-id", "all", "--check", "-E", "none"}},
      {"update_containers: recreated with a pull",
       {"-a", "update_containers", "--service-id", "all", "-E", "none"}},
      {"update_containers --check after the recreate",
       {"-a", "update_containers", "--service-id", "all", "--check", "-E", "none"}},
      {"update_service --update: forced with a pull",
       {"-a", "update_service", "--service-id", "all", "--update", "-E", "none"}}},
     "diffnewer"},
};

/// Blanks what differs between two runs of one workload: container ids and image digests (64
/// hex digits; the model makes its own up), Swarm ids of services, tasks and secrets (25 letters
/// and digits), the simulator's own addresses.
std::string normalised(std::string text, const SimProcess& side) {
  for (const std::string& url : {side.portainer_url(), side.vault_addr(), side.gotify_url()}) {
    for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
      text.replace(at, url.size(), "<address>");
    }
  }
  static const std::regex container_id("[0-9a-f]{64}");
  static const std::regex short_container_id("\\b[0-9a-f]{12}\\b");
  static const std::regex swarm_id("\\b[0-9a-z]{25}\\b");
  text = std::regex_replace(text, container_id, "<id>");
  text = std::regex_replace(text, short_container_id, "<id>");
  text = std::regex_replace(text, swarm_id, "<id>");
  return with_commands_sorted(text);
}

/// Removes every service, container, secret and unused network from the engine, so that the engine
/// side holds the fixture's workload alone once its simulator has started.
void clear_engine() {
  for (const char* kind : {"/services", "/secrets"}) {
    const sim::EngineAnswer listed = engine_call("GET", kind);
    if (listed.status != 200) continue;
    for (const auto& item : nlohmann::json::parse(listed.body)) {
      engine_call("DELETE", std::string(kind) + "/" + item["ID"].get<std::string>());
    }
  }
  for (const auto& [name, state] : engine_container_states()) {
    engine_call("DELETE", "/containers/" + name + "?force=1");
  }
  // A removed service's task containers go shortly after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!engine_container_states().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The stacks' networks, now that nothing uses them.
  engine_call("POST", "/networks/prune");
}

/// Waits until every Swarm service of the engine has a running task: the fixture describes its
/// services running, and the engine starts a deployed service's task a moment after the
/// simulator is ready (until then Portainer reports the stack's image status "preparing").
void await_running_tasks() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto all_running = [] {
    const sim::EngineAnswer services = engine_call("GET", "/services");
    const sim::EngineAnswer containers = engine_call("GET", "/containers/json");
    if (services.status != 200 || containers.status != 200) return false;
    std::set<std::string> running;
    for (const auto& container : nlohmann::json::parse(containers.body)) {
      const auto& labels = container["Labels"];
      if (labels.contains("com.docker.swarm.service.id")) {
        running.insert(labels["com.docker.swarm.service.id"].get<std::string>());
      }
    }
    for (const auto& service : nlohmann::json::parse(services.body)) {
      if (!running.contains(service["ID"].get<std::string>())) return false;
    }
    return true;
  };
  while (!all_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the engine's Swarm services have no running task after 30 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

class EngineDifferentialTest : public ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    if (!engine_environment().unavailable().empty()) {
      GTEST_SKIP() << engine_environment().unavailable();
    }
  }
  void TearDown() override {
    if (engine_environment().unavailable().empty()) clear_engine();
    ProductTest::TearDown();
  }

  /// The environment of a run against |side|.
  Environment side_environment(const SimProcess& side, const Environment& extra) {
    Environment env = base_environment();
    for (const auto& [name, value] : side.environment()) env[name] = value;
    env["VAULT_TOKEN"] = "demo-root-token";
    env["NO_COLOR"] = "1";
    env["PORTAINERCTL_CONFIG"] = config_path();
    env["PORTAINERCTL_LOG"] = log_path();
    env["PORTAINERCTL_REPO_DIR"] = dir_ + "/repo";
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

  /// Standard output, standard error and exit status of |scenario| against |side|, normalised.
  std::string outcome(const Scenario& scenario, const SimProcess& side) {
    std::vector<std::string> args{"-t", "portainer", "-e", kEndpoint};
    args.insert(args.end(), scenario.args.begin(), scenario.args.end());
    const RunResult result = run(args, side_environment(side, scenario.extra_env));
    return "exit status " + std::to_string(result.exit_code) + "\n--- stdout\n" +
           normalised(action_output(result), side) + "--- stderr\n" + normalised(result.err, side);
  }
};

TEST_F(EngineDifferentialTest, TheToolPrintsTheSameForTheModelAndTheEngine) {
  for (const ScenarioGroup& group : kGroups) {
    SCOPED_TRACE(group.name);
    clear_engine();
    const bool outdated = !group.outdated_image.empty();
    EngineWorkload workload;
    const std::string image =
        outdated ? workload.image(group.outdated_image) : engine_environment().image();
    const char* fixture = outdated ? kOutdatedFixture : kFixture;
    const SimProcess model(sim_options(fixture));
    SimOptions engine_options = sim_options(fixture);
    engine_options.extra_args = {"--engine",
                                 std::string(kEndpoint) + "=" + engine_environment().docker_host(),
                                 "--engine-image", image};
    engine_options.ready_timeout = std::chrono::seconds(90);
    const SimProcess engine(engine_options);
    await_running_tasks();
    // A newer release under the same tag: what the engine runs is now outdated.
    if (outdated) workload.push(image, "v2");
    for (const Scenario& scenario : group.scenarios) {
      const std::string modelled = outcome(scenario, model);
      const std::string real = outcome(scenario, engine);
      EXPECT_EQ(modelled, real) << scenario.name << ": the model (left) and the engine (right)";
    }
    // Before the workload's image goes: the engine keeps a tag that a container still uses.
    clear_engine();
  }
}

}  // namespace
}  // namespace pctl::testing
