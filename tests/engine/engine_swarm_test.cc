// Swarm secrets and tasks on a real engine through the Docker proxy: the secrets action, and a
// stopped task container that the orchestrator replaces.
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "engine_maintenance.h"

namespace pctl::testing {
namespace {

using EngineSwarmTest = EngineMaintenanceTest;

// Drives the secrets action and a stopped Swarm task through the simulated Portainer against the
// suite's real engine. engine_secret_names reads what the engine itself holds, and
// secret_creations reads the statuses the simulator journalled for secret creation on endpoint 1.
// The secrets test runs the same arguments twice and clears the journal in between, so each run's
// statuses stand alone. The task test stops a task container directly through Portainer and waits
// for Swarm to start another.
std::set<std::string> engine_secret_names() {
  std::set<std::string> names;
  const auto list = nlohmann::json::parse(engine_call("GET", "/secrets").body, nullptr, false);
  // A secret without Spec.Name counts as the empty name; the set orders the names, so the
  // comparison ignores the engine's listing order.
  for (const auto& secret : list) names.insert(secret["Spec"].value("Name", ""));
  return names;
}

/// The statuses of the secret creations the simulator passed to the engine, in order.
std::vector<int> secret_creations(SimProcess& sim) {
  std::vector<int> statuses;
  for (const auto& entry : sim.journal("portainer")) {
    if (entry["path"] == "/api/endpoints/1/docker/secrets/create") {
      statuses.push_back(entry["status"].get<int>());
    }
  }
  return statuses;
}

TEST_F(EngineSwarmTest, SecretsAreCreatedOnceAndRefusedAsDockerRefusesThem) {
  Environment env = environment();
  env["gitea_runner_registration_token"] = "runner-token";
  env["influxdb2-admin-token"] = "";  // set, but empty: Docker refuses empty secret data
  env.erase("ha_influxdb2_admin_token");
  env["wordpress_db_password"] = "db-password";
  env.erase("wordpress_root_db_password");
  // Only the two secrets that get created are registered for removal: the empty one is refused and
  // the unset ones are skipped.
  workload_.forget_secret_later("gitea_runner_registration_token");
  workload_.forget_secret_later("wordpress_db_password");
  const std::vector<std::string> args = {"-a", "secrets", "-t", "portainer", "-e", kSwarmEndpoint};
  // An empty value is a secret Docker refuses: a failed item, on standard error.
  const std::string empty_refused =
      "Secret influxdb2-admin-token not created: status 400: rpc error: code = InvalidArgument "
      "desc = secret data must be larger than 0 and less than 512000 bytes\n";
  const std::string skipped =
      "Secret ha_influxdb2_admin_token skipped: the environment variable "
      "ha_influxdb2_admin_token is not set.\n";
  const std::string root_skipped =
      "Secret wordpress_root_db_password skipped: the environment variable "
      "wordpress_root_db_password is not set.\n";

  const RunResult first = run(args, env);
  // Exit code 1 comes from the one failed item, the empty secret; its refusal is all that standard
  // error holds.
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(first.err, empty_refused);
  // Portainer answers a created secret with its id and the resource control it made for it.
  auto created = [](const std::string& group) {
    // The id is captured, and |group| is a backreference to it, so ResourceId must equal the id of
    // the same answer: created("\\1") matches the first secret's answer, created("\\2") the
    // second's.
    return R"re(\{"ID":"([a-z0-9]{25})","Portainer":\{"ResourceControl":\{"Id":[0-9]+,)re"
           R"re("ResourceId":")re" +
           group +
           R"re(","SubResourceIds":\[\],"Type":5,"UserAccesses":\[\{"UserId":1,"AccessLevel":1\}\],)re"
           R"re("TeamAccesses":\[\],"Public":false,"AdministratorsOnly":false,"System":false\}\}\})re"
           "\n";
  };
  // Standard output follows the order of the items: gitea created, ha skipped, wordpress created,
  // root skipped, with the refused influxdb item only on standard error; each skip line has its
  // regex metacharacters prefixed by a backslash through $&.
  const std::regex created_then_refused(
      "Endpoint down\n" + created("\\1") +
      std::regex_replace(skipped, std::regex(R"([{}.\\])"), R"(\$&)") + created("\\2") +
      std::regex_replace(root_skipped, std::regex(R"([.])"), R"(\.)"));
  EXPECT_TRUE(std::regex_match(action_output(first), created_then_refused)) << action_output(first);
  // Docker's 201 becomes Portainer's 200; its refusals pass unchanged.
  EXPECT_EQ(secret_creations(sim()), (std::vector<int>{200, 400, 200}));
  EXPECT_EQ(engine_secret_names(),
            (std::set<std::string>{"gitea_runner_registration_token", "wordpress_db_password"}));

  // Clearing the journal lets secret_creations see only the second run's requests.
  sim().clear_journal();
  const RunResult again = run(args, env);
  EXPECT_EQ(again.exit_code, 1) << again.err;
  EXPECT_EQ(again.err, empty_refused);
  auto exists = [](const std::string& name) {
    return "{\"message\":\"rpc error: code = AlreadyExists desc = secret " + name +
           " already exists\"}\n";
  };
  // On the second run the engine's AlreadyExists body is printed in place of the created answer,
  // and the skips repeat unchanged.
  EXPECT_EQ(action_output(again), "Endpoint down\n" + exists("gitea_runner_registration_token") +
                                      skipped + exists("wordpress_db_password") + root_skipped);
  // All three are sent to the engine again: 409 for the two that exist, 400 again for the empty
  // one.
  EXPECT_EQ(secret_creations(sim()), (std::vector<int>{409, 400, 409}));
}

TEST_F(EngineSwarmTest, AStoppedTaskContainerIsReplacedByTheOrchestrator) {
  const std::string image = workload_.image("task");
  const std::string id = workload_.stack_service("nginx", "proxy", image);
  // stack_service has already waited for exactly one running task; at(0) throws if none runs.
  const std::string task = task_containers(id, "running").at(0);

  // stop_containers leaves a Swarm stack's tasks to stop_stack.
  const RunResult listed =
      run_action({"-a", "stop_containers", "-e", kSwarmEndpoint, "-s", "nginx"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(action_output(listed),
            "Endpoint down\nStopping containers on m-s\n >> Stack nginx is a Swarm stack: its "
            "containers are Swarm tasks, which are not stopped one by one (stop_stack stops the "
            "stack).\n");
  // The refusal left the only task running under the same id.
  EXPECT_EQ(task_containers(id, "running"), std::vector<std::string>{task});

  const httplib::Result stopped =
      portainer_request("POST", "/endpoints/1/docker/containers/" + task + "/stop");
  // ASSERT ends the test when Portainer gave no answer, so stopped-> is reached only with one.
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 204) << stopped->body;
  // Polls every 100 ms for up to 30 s until exactly one task runs under another id.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> running = task_containers(id, "running");
    return running.size() == 1 && running[0] != task;
  })) << "no new task replaced the stopped one";
  // The stopped task's container stays, exited, next to its replacement.
  EXPECT_EQ(task_containers(id, "exited"), std::vector<std::string>{task});
}

}  // namespace
}  // namespace pctl::testing
