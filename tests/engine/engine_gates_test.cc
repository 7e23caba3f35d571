// Watched updates against a real engine (--wait, --rollback): newer builds of the test
// application that fail their health check, exit at start, turn healthy late or have no health
// check, what the tool reports of each, and what the engine runs afterwards.
//
// Portainer's recreate creates the new container from the old one's configuration, so the
// command and health check stay the old build's: a newer build breaks a container only through
// the scripts they run (/bin/app-run, /bin/app-health), or by a health check of its own where
// the old build had none.
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine_maintenance.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

using nlohmann::json;

class EngineGatesTest : public EngineMaintenanceTest {
 protected:
  /// A watch that polls every second, gives a container without a health check 3 s and lets
  /// the slowest build here (unhealthy after its 10 s start period and 3 failed checks) fail
  /// well within its window.
  Environment watch_environment() {
    Environment env = environment();
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "3";
    env["PORTAINERCTL_WAIT_SECONDS"] = "90";
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    return env;
  }

  /// Runs the tool with the primary site, these arguments and --json; a watched run takes
  /// longer than the fixture's 30 s.
  RunResult run_watched(std::vector<std::string> args) {
    std::vector<std::string> argv{PCTL_BINARY, "-t", "portainer", "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result =
        run_binary(argv, watch_environment(), std::nullopt, std::chrono::seconds(150));
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    return result;
  }
};

/// The --json document of a run (standard output), by item name ("container" or "service").
std::map<std::string, json> items_by_name(const RunResult& result, const std::string& key) {
  std::map<std::string, json> items;
  const json document = json::parse(result.out, nullptr, false);
  EXPECT_TRUE(document.is_array()) << result.out << result.err;
  if (!document.is_array()) return items;
  for (const json& item : document) items[item.value(key, "")] = item;
  return items;
}

/// Whether a line of |text| holds both |name| and |words|.
bool has_line_with(const std::string& text, const std::string& name, const std::string& words) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(name) != std::string::npos && line.find(words) != std::string::npos) return true;
  }
  return false;
}

std::string health_of(const json& container) {
  if (!container["State"].contains("Health")) return "-";
  return container["State"]["Health"].value("Status", "");
}

/// The names of the engine's containers (without Docker's leading "/").
std::vector<std::string> container_names() {
  std::vector<std::string> names;
  for (const auto& [name, state] : engine_container_states()) names.push_back(name);
  return names;
}

bool has_leftover_of(const std::string& name) {
  for (const std::string& other : container_names()) {
    if (other != name && other.starts_with(name)) return true;
  }
  return false;
}

/// The image id the container |name| runs.
std::string image_of(const std::string& name) {
  return engine_inspect("/containers/" + name + "/json").value("Image", "");
}

TEST_F(EngineGatesTest, WaitReportsEachNewerBuildAsItBehaves) {
  const struct {
    const char* service;
    const char* old_build;
    const char* new_build;
    ContainerCommand command;
    const char* restart_policy;
    const char* status;
    const char* reason;  // in the --json reason and the status line
    const char* state;   // what the engine shows afterwards (nullptr: it keeps changing)
    const char* health;
  } cases[] = {
      {"unhealthy", "healthy", "unhealthy", ContainerCommand::kImages, "", "unhealthy", "unhealthy",
       "running", "unhealthy"},
      {"exits", "healthy", "exits", ContainerCommand::kImages, "", "unhealthy", "exited", "exited",
       "unhealthy"},
      // Docker starts it again and again: a restart count that grows.
      {"restarts", "healthy", "exits", ContainerCommand::kImages, "unless-stopped", "unhealthy",
       "restart", nullptr, nullptr},
      {"slow", "healthy", "slow", ContainerCommand::kImages, "", "updated", "", "running",
       "healthy"},
      // Its own command stays: the build's broken command never runs, its health check does.
      {"command", "healthy", "exits", ContainerCommand::kSleep, "", "unhealthy", "unhealthy",
       "running", "unhealthy"},
      // No health check: running for the grace time is up.
      {"plain", "plain", "plain", ContainerCommand::kImages, "", "updated", "", "running", "-"},
      // Docker fills a configuration without a health check from the new image's.
      {"checked", "plain", "unhealthy", ContainerCommand::kImages, "", "unhealthy", "unhealthy",
       "running", "unhealthy"},
  };
  std::map<std::string, std::string> old_images;
  for (const auto& c : cases) {
    const std::string image = workload_.image(std::string("gate-") + c.service, c.old_build);
    workload_.compose_container("gate", c.service, image, c.command, c.restart_policy);
    old_images[c.service] = image_of(std::string("gate-") + c.service + "-1");
    workload_.push(image, "v2", c.new_build);
  }

  const RunResult updated =
      run_watched({"-a", "update_containers", "-e", kEndpoint, "--service-id", "all", "--wait"});
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const std::map<std::string, json> items = items_by_name(updated, "container");
  for (const auto& c : cases) {
    const std::string name = std::string("gate-") + c.service + "-1";
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.contains(name)) << updated.out;
    const json& item = items.at(name);
    EXPECT_EQ(item.value("status", ""), c.status) << item.dump();
    EXPECT_NE(item.value("reason", "").find(c.reason), std::string::npos) << item.dump();
    // A line names the container and, for a failure, what it came to.
    EXPECT_TRUE(has_line_with(updated.err, name, c.reason)) << updated.err;

    // Without --rollback the new container stays, on the newer build.
    const json container = engine_inspect("/containers/" + name + "/json");
    EXPECT_NE(container.value("Image", ""), old_images[c.service]);
    EXPECT_FALSE(has_leftover_of(name)) << ::testing::PrintToString(container_names());
    if (c.state == nullptr) continue;
    EXPECT_EQ(container["State"].value("Status", ""), c.state);
    EXPECT_EQ(health_of(container), c.health);
    if (std::string(c.state) == "running") {
      EXPECT_EQ(app_version(name), "v2");
    }
  }
}

TEST_F(EngineGatesTest, RollbackPutsTheContainerBackOnTheOldBuild) {
  const struct {
    const char* service;
    const char* new_build;
    const char* status;
  } cases[] = {
      {"unhealthy", "unhealthy", "rolled back"},
      {"exits", "exits", "rolled back"},
      // What passes its watch is left on the newer build.
      {"slow", "slow", "updated"},
  };
  std::map<std::string, std::string> old_images;
  for (const auto& c : cases) {
    const std::string image = workload_.image(std::string("back-") + c.service);
    workload_.compose_container("back", c.service, image, ContainerCommand::kImages);
    old_images[c.service] = image_of(std::string("back-") + c.service + "-1");
    workload_.push(image, "v2", c.new_build);
  }

  const RunResult updated = run_watched(
      {"-a", "update_containers", "-e", kEndpoint, "--service-id", "all", "--rollback"});
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const std::map<std::string, json> items = items_by_name(updated, "container");
  for (const auto& c : cases) {
    const std::string name = std::string("back-") + c.service + "-1";
    const std::string reference = std::string("127.0.0.1:5000/test/back-") + c.service + ":latest";
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.contains(name)) << updated.out;
    EXPECT_EQ(items.at(name).value("status", ""), c.status) << items.at(name).dump();

    const json container = engine_inspect("/containers/" + name + "/json");
    EXPECT_EQ(container["State"].value("Status", ""), "running");
    EXPECT_EQ(container["Config"].value("Image", ""), reference);
    EXPECT_FALSE(has_leftover_of(name)) << ::testing::PrintToString(container_names());
    if (std::string(c.status) == "rolled back") {
      // The old build under the container's reference again, and a container that runs it.
      EXPECT_EQ(container.value("Image", ""), old_images[c.service]);
      EXPECT_EQ(engine_inspect("/images/" + reference + "/json").value("Id", ""),
                old_images[c.service]);
      EXPECT_EQ(app_version(name), "v1");
      EXPECT_TRUE(eventually(
          [&] { return health_of(engine_inspect("/containers/" + name + "/json")) == "healthy"; }));
    } else {
      EXPECT_EQ(app_version(name), "v2");
    }
  }
  // The Gotify message names what failed and was put back.
  std::string messages;
  const json state = sim().state();
  for (const json& message : state["gotify_messages"]) {
    messages += message.value("message", "") + "\n";
  }
  for (const char* name : {"back-unhealthy-1", "back-exits-1", "back-slow-1"}) {
    EXPECT_NE(messages.find(name), std::string::npos) << name << " in " << messages;
  }
}

TEST_F(EngineGatesTest, RollbackOfAServiceReturnsItToItsPreviousSpec) {
  const std::string image = workload_.image("gate-service");
  const std::string id = workload_.stack_service("authentik", "worker", image);
  const std::string pinned =
      engine_inspect("/services/" + id)["Spec"]["TaskTemplate"]["ContainerSpec"].value("Image", "");
  // The spec sets the command: the task takes the newer build's health check, which fails.
  workload_.push(image, "v2", "unhealthy");

  const RunResult updated = run_watched(
      {"-a", "update_service", "-e", kSwarmEndpoint, "--service-id", id, "--update", "--rollback"});
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const std::map<std::string, json> items = items_by_name(updated, "service");
  ASSERT_TRUE(items.contains("authentik_worker")) << updated.out;
  EXPECT_EQ(items.at("authentik_worker").value("status", ""), "rolled back")
      << items.at("authentik_worker").dump();

  const json service = engine_inspect("/services/" + id);
  EXPECT_EQ(service["UpdateStatus"].value("State", ""), "rollback_completed") << service.dump();
  EXPECT_EQ(service["Spec"]["TaskTemplate"]["ContainerSpec"].value("Image", ""), pinned);
  const std::vector<std::string> running = task_containers(id, "running");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(app_version(running[0]), "v1");
}

TEST_F(EngineGatesTest, WaitFollowsEachServicesRolloutToItsEnd) {
  const struct {
    const char* service;
    const char* new_build;
    const char* status;
    const char* reason;  // in the --json reason and a line naming the service
    const char* update_state;
  } cases[] = {
      // Docker stops the rollout at the first task that fails (FailureAction "pause").
      {"sick", "unhealthy", "unhealthy",
       "update paused due to failure or early termination of task", "paused"},
      {"late", "slow", "updated", "", "completed"},
  };
  std::map<std::string, std::string> ids;
  for (const auto& c : cases) {
    const std::string image = workload_.image(std::string("rollout-") + c.service);
    ids[c.service] = workload_.stack_service("rollout", c.service, image);
    workload_.push(image, "v2", c.new_build);
  }

  const RunResult updated = run_watched(
      {"-a", "update_service", "-e", kSwarmEndpoint, "--service-id", "all", "--update", "--wait"});
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const std::map<std::string, json> items = items_by_name(updated, "service");
  for (const auto& c : cases) {
    const std::string name = std::string("rollout_") + c.service;
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.contains(name)) << updated.out;
    const json& item = items.at(name);
    EXPECT_EQ(item.value("status", ""), c.status) << item.dump();
    EXPECT_NE(item.value("reason", "").find(c.reason), std::string::npos) << item.dump();
    EXPECT_TRUE(has_line_with(updated.err, name, c.reason)) << updated.err;
    // Without --rollback the service stays where the rollout left it.
    const json service = engine_inspect("/services/" + ids[c.service]);
    EXPECT_EQ(service["UpdateStatus"].value("State", ""), c.update_state) << service.dump();
  }
}

TEST_F(EngineGatesTest, APrunedOldImageCannotBeRolledBackTo) {
  const std::string image = workload_.image("gate-pruned");
  const std::string old_id = workload_.compose_container("pruned", "app", image);
  const std::string name = "pruned-app-1";
  const std::string old_image = image_of(name);
  workload_.push(image, "v2", "unhealthy");

  // Once the recreate has replaced the container, nothing uses the old build: it is pruned
  // while the new container is watched.
  std::thread pruner([&] {
    const bool recreated = eventually(
        [&] {
          const json container = engine_inspect("/containers/" + name + "/json");
          return container.is_object() && container.value("Id", "") != old_id &&
                 container.value("Image", "") != old_image && !has_leftover_of(name);
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(recreated);
    if (recreated) {
      EXPECT_EQ(engine_call("DELETE", "/images/" + old_image).status, 200);
    }
  });
  const RunResult updated = run_watched(
      {"-a", "update_containers", "-e", kEndpoint, "--service-id", old_id, "--rollback"});
  pruner.join();
  EXPECT_EQ(updated.exit_code, 1) << updated.err;
  const std::map<std::string, json> items = items_by_name(updated, "container");
  ASSERT_TRUE(items.contains(name)) << updated.out;
  EXPECT_EQ(items.at(name).value("status", ""), "rollback failed") << items.at(name).dump();
  EXPECT_NE(items.at(name).value("reason", "").find("pruned"), std::string::npos)
      << items.at(name).dump();

  // The newer build stays, as the recreate left it.
  const json container = engine_inspect("/containers/" + name + "/json");
  EXPECT_EQ(container["State"].value("Status", ""), "running");
  EXPECT_EQ(app_version(name), "v2");
  EXPECT_FALSE(has_leftover_of(name));
}

TEST_F(EngineGatesTest, CtrlCDuringAWaitLeavesEveryContainerWhole) {
  const std::string image = workload_.image("gate-interrupted");
  const std::string old_id =
      workload_.compose_container("interrupted", "app", image, ContainerCommand::kImages);
  const std::string name = "interrupted-app-1";
  workload_.push(image, "v2", "unhealthy");

  std::map<std::string, std::string> env;
  for (const auto& [variable, value] : watch_environment()) env.emplace(variable, value);
  PtyChild child({PCTL_BINARY, "-t", "portainer", "-a", "update_containers", "-e", kEndpoint,
                  "--service-id", old_id, "--rollback"},
                 30, 160, env);
  child.set_silence_limit(std::chrono::seconds(60));
  // Ctrl-C once the new container runs and is being watched (its check fails only after 10 s).
  ASSERT_TRUE(eventually(
      [&] {
        const json container = engine_inspect("/containers/" + name + "/json");
        return container.is_object() && container.value("Id", "") != old_id &&
               container["State"].value("Status", "") == "running" && !has_leftover_of(name);
      },
      std::chrono::seconds(60)))
      << child.output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  child.type("\x03");
  const int status = child.wait_exit();
  EXPECT_NE(status, -1) << child.output();
  // A line says what the container was left as: recreated, on the newer build, its watch cut
  // short before any rollback.
  EXPECT_TRUE(has_line_with(child.output(), name, "recreated")) << child.output();

  // Nothing half-done: one container under the name, running the build the line names.
  const json container = engine_inspect("/containers/" + name + "/json");
  EXPECT_EQ(container["State"].value("Status", ""), "running");
  EXPECT_FALSE(has_leftover_of(name)) << ::testing::PrintToString(container_names());
  const bool rolled_back = child.output().find("rolled back") != std::string::npos;
  EXPECT_EQ(app_version(name), rolled_back ? "v1" : "v2") << child.output();
}

}  // namespace
}  // namespace pctl::testing
