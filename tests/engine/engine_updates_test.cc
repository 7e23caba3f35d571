// update_containers, update_service and restart_service against a real engine: what the tool
// prints, and which image the recreated container or the new Swarm task runs afterwards.
#include <nlohmann/json.hpp>

#include "engine_maintenance.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

using EngineUpdatesTest = EngineMaintenanceTest;
using nlohmann::json;

// Standard output is a pipe: the marks come without colour, and the cursor is never hidden.
const std::string kOk = "\xE2\x9C\x94";

// Parses without throwing: a body that is not JSON gives a discarded value.
json inspect(const std::string& what) {
  return json::parse(engine_call("GET", what).body, nullptr, false);
}

// The engine's distribution endpoint gives the tag's descriptor as the registry has it; empty when
// it carries no digest.
std::string registry_digest(const std::string& image) {
  return inspect("/distribution/" + image + "/json")["Descriptor"].value("digest", "");
}

/// The running task container of a service other than |old_task|, once there is one.
std::string replaced_task(const std::string& service_id, const std::string& old_task) {
  // The lambda keeps the id it accepts, so the caller gets the container that ended the wait; on
  // timeout the failure is recorded and the empty string returned, which callers stop on with
  // ASSERT_FALSE.
  std::string replacement;
  const bool replaced = eventually([&] {
    const std::vector<std::string> running = task_containers(service_id, "running");
    // The poll goes on while no task runs, while more than one runs, or while the one running is
    // still the old task.
    if (running.size() != 1 || running[0] == old_task) return false;
    replacement = running[0];
    return true;
  });
  EXPECT_TRUE(replaced) << "no new task replaced " << old_task;
  return replacement;
}

// Runs update_containers twice: with the registry's image unchanged, which must keep the
// container, then after a v2 push, which must replace it, keep its labels, command and init, and
// send one Gotify message.
TEST_F(EngineUpdatesTest, UpdateContainersRecreatesAnOutdatedContainerOnTheNewImage) {
  const std::string image = workload_.image("recreate");
  const std::string old_id = workload_.compose_container("immich", "server", image);
  const std::string name = "immich-server-1";
  const std::vector<std::string> args = {"-a",      "update_containers", "-e",
                                         kEndpoint, "--service-id",      old_id};

  const std::string checking = "Endpoint down\nChecking for updates and pulling updates...\n";
  const RunResult current = run_action(args);
  EXPECT_EQ(current.exit_code, 0) << current.err;
  EXPECT_EQ(action_output(current), checking + name + "  " + kOk + " " + image + "\n");
  // The same id after the first run shows that nothing was recreated.
  EXPECT_EQ(inspect("/containers/" + name + "/json").value("Id", ""), old_id)
      << "an up-to-date container was recreated";

  workload_.push(image, "v2");
  Environment env = environment();
  // With a token set the tool notifies, and the simulator keeps the message in its state's
  // gotify_messages.
  env["GOTIFY_TOKEN"] = "Ademo-token-001";
  const RunResult updated = run(
      {"-t", "portainer", "-a", "update_containers", "-e", kEndpoint, "--service-id", old_id}, env);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(action_output(updated), checking + name + "  " + kOk + " " + image + "\n");
  std::vector<std::string> messages;
  const json state = sim().state();
  for (const auto& message : state["gotify_messages"]) {
    messages.push_back(message["message"].get<std::string>());
  }
  // Exactly one message, naming the recreated container.
  EXPECT_EQ(messages, std::vector<std::string>{"Services updated: " + name});

  const json recreated = inspect("/containers/" + name + "/json");
  EXPECT_NE(recreated.value("Id", ""), old_id);
  EXPECT_EQ(recreated["State"].value("Status", ""), "running");
  EXPECT_EQ(recreated["Config"]["Labels"].value("com.docker.compose.project", ""), "immich");
  EXPECT_EQ(recreated["Config"]["Cmd"], json({"sleep", "3600"}));
  EXPECT_TRUE(recreated["HostConfig"].value("Init", false));
  // The new container reads v2, so it runs the pushed build.
  EXPECT_EQ(app_version(name), "v2");
  EXPECT_EQ(engine_call("GET", "/containers/" + old_id + "/json").status, 404)
      << "the old container is still there";
  EXPECT_EQ(engine_call("GET", "/containers/" + name + "-old/json").status, 404);

  // The new container's image is the registry's: nothing is outdated any more.
  std::vector<std::string> checked = {"-a",      "update_containers", "-e",
                                      kEndpoint, "--service-id",      recreated.value("Id", ""),
                                      "--check"};
  // The check uses the new id, since the old container no longer exists.
  const RunResult check = run_action(checked);
  EXPECT_EQ(check.exit_code, 0) << action_output(check);
}

TEST_F(EngineUpdatesTest, AnImageTheRegistryDoesNotKnowIsNeitherCheckedNorRecreated) {
  // Same registry prefix as the workload's images but never pushed: tag puts it on the engine
  // alone, over the suite's base image.
  const std::string image = "127.0.0.1:5000/test/unpushed:latest";
  workload_.tag(engine_environment().image(), image);
  const std::string id = workload_.compose_container("uptime-kuma", "uptime-kuma", image);

  const RunResult checked =
      run_action({"-a", "update_containers", "-e", kEndpoint, "--service-id", id});
  // Exit code 0 although the status is unknown: the "?" is shown but not counted as a failure.
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  // The registry cannot give the tag's digest: Portainer's 500, which the tool shows as unknown.
  EXPECT_EQ(action_output(checked),
            "Endpoint down\nChecking for updates and pulling updates...\n"
            "uptime-kuma-uptime-kuma-1  ?\n");
  // Exactly one image_status request is made, and it fails with 500.
  std::vector<int> statuses;
  for (const auto& entry : sim().journal("portainer")) {
    if (entry["path"].get<std::string>().find("/image_status") != std::string::npos) {
      statuses.push_back(entry["status"].get<int>());
    }
  }
  EXPECT_EQ(statuses, std::vector<int>{500});

  // Portainer's recreate with a pull, called directly: the pull fails, and the caller gets a 500
  // whose details begin with the pull error for this image.
  const httplib::Result refused = portainer_request(
      "POST", "/docker/2/containers/uptime-kuma-uptime-kuma-1/recreate", R"({"PullImage":true})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  const json error = json::parse(refused->body, nullptr, false);
  EXPECT_EQ(error.value("message", ""), "Error recreating container");
  EXPECT_TRUE(error.value("details", "")
                  .starts_with("Pull image error " + image + ": Error response from daemon: "))
      << refused->body;
  // The failed recreate leaves the original container running under the same id.
  const json container = inspect("/containers/uptime-kuma-uptime-kuma-1/json");
  EXPECT_EQ(container.value("Id", ""), id);
  EXPECT_EQ(container["State"].value("Status", ""), "running");
}

// update_service --update moves the service's image pin to the new digest, raises ForceUpdate, and
// a new task runs v2.
TEST_F(EngineUpdatesTest, UpdateServiceRunsTheNewImageInANewTask) {
  const std::string image = workload_.image("service");
  const std::string id = workload_.stack_service("authentik", "worker", image);
  const std::string old_task = task_containers(id, "running").at(0);
  workload_.push(image, "v2");

  const RunResult updated =
      run_action({"-a", "update_service", "-e", kSwarmEndpoint, "--service-id", id, "--update"});
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  // Without GOTIFY_TOKEN the tool reports that no notification went out, and still exits 0.
  EXPECT_EQ(action_output(updated),
            "Endpoint down\nChecking for updates and pulling updates...\n"
            "authentik_worker  " +
                kOk +
                " updated\nNo notification sent: GOTIFY_TOKEN is not "
                "set.\n");

  // The pin of the image moved to the registry's new digest, and a new task runs it.
  const json task_template = inspect("/services/" + id)["Spec"]["TaskTemplate"];
  // stack_service created the service without ForceUpdate, read here as 0; the one forced update
  // makes it 1.
  EXPECT_EQ(task_template.value("ForceUpdate", 0), 1);
  // The digest is read after the push, so it is v2's.
  EXPECT_EQ(task_template["ContainerSpec"].value("Image", ""),
            image + "@" + registry_digest(image));
  const std::string new_task = replaced_task(id, old_task);
  ASSERT_FALSE(new_task.empty());
  EXPECT_EQ(app_version(new_task), "v2");

  const RunResult check =
      run_action({"-a", "update_service", "-e", kSwarmEndpoint, "--service-id", id, "--check"});
  // A check right after the update finds the service current.
  EXPECT_EQ(check.exit_code, 0) << action_output(check);
}

// restart_service through a pseudo terminal and the tool's menus: the restart forces an update
// that keeps the pin, so the new task runs v1 although v2 is in the registry.
TEST_F(EngineUpdatesTest, RestartServiceStartsANewTaskOnTheSameImage) {
  const std::string image = workload_.image("restart");
  const std::string id = workload_.stack_service("authentik", "server", image);
  // The pin as stack_service set it, read before the push: the v1 digest.
  const std::string pinned =
      inspect("/services/" + id)["Spec"]["TaskTemplate"]["ContainerSpec"].value("Image", "");
  const std::string old_task = task_containers(id, "running").at(0);
  // A newer image in the registry: a restart pulls nothing, so the task stays on the old one.
  workload_.push(image, "v2");

  std::map<std::string, std::string> env;
  // PtyChild takes a std::map, so the environment is copied into one.
  for (const auto& [name, value] : environment()) env.emplace(name, value);
  PtyChild child({PCTL_BINARY, "-a", "restart_service", "-t", "portainer", "-e", kSwarmEndpoint},
                 30, 120, env);
  child.set_silence_limit(std::chrono::seconds(60));  // a restart on a real engine takes its time
  ASSERT_TRUE(child.wait_for("Choose a service:")) << child.output();
  // Enter takes the first entry of each menu: authentik, then its server service.
  child.type("\r");  // authentik, the first stack by name
  ASSERT_TRUE(child.wait_for("authentik_server")) << child.output();
  child.type("\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.output();
  // The terminal turns each newline into CR LF, so the last line ends with \r\n.
  EXPECT_TRUE(child.output().ends_with("Service " + id + " : restarted\r\n")) << child.output();

  const json task_template = inspect("/services/" + id)["Spec"]["TaskTemplate"];
  EXPECT_EQ(task_template.value("ForceUpdate", 0), 1);
  // The pin is unchanged: a restart pulls nothing and moves no digest.
  EXPECT_EQ(task_template["ContainerSpec"].value("Image", ""), pinned);
  const std::string new_task = replaced_task(id, old_task);
  ASSERT_FALSE(new_task.empty());
  // The new task still runs the old build.
  EXPECT_EQ(app_version(new_task), "v1");
}

}  // namespace
}  // namespace pctl::testing
