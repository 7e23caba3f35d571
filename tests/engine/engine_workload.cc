/*
 * Puts a test's own objects on the suite's engine and takes them away again. EngineWorkload
 * creates images, engine-only tags, compose-labelled containers and Swarm services, recording each
 * name or id as it goes, along with the secrets a test hands it. Its destructor removes
 * containers, then services, then secrets, then tags. The free helpers poll a condition, list a
 * service's task containers by state, read /etc/app-version with the docker CLI and inspect engine
 * objects, all against the engine that engine_call and engine_environment point at.
 */
#include "engine_workload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "engine/docker_call.h"
#include "engine_environment.h"
#include "support/sim_process.h"

namespace pctl::testing {
namespace {

using nlohmann::json;

// A null body is sent as an empty one; the answer is parsed without throwing.
json engine_json(const std::string& method, const std::string& target, const json& body = nullptr) {
  const sim::EngineAnswer answer = engine_call(method, target, body.is_null() ? "" : body.dump());
  return json::parse(answer.body, nullptr, false);
}

// The delete's status is not checked; what counts is that no task container is left in running,
// exited or created state within 30 s.
void remove_service(const std::string& id) {
  engine_call("DELETE", "/services/" + id);
  // Swarm removes the task containers after it answers.
  EXPECT_TRUE(eventually([&] {
    return task_containers(id, "running").empty() && task_containers(id, "exited").empty() &&
           task_containers(id, "created").empty();
  })) << "the task containers of service "
      << id << " stayed";
}

}  // namespace

// Removal statuses are ignored, so an object already gone does no harm; force=1 removes running
// containers too, and tags go last, once the test's containers are gone.
EngineWorkload::~EngineWorkload() {
  for (const std::string& container : containers_) {
    engine_call("DELETE", "/containers/" + container + "?force=1");
  }
  for (const std::string& service : services_) remove_service(service);
  for (const std::string& secret : secrets_) engine_call("DELETE", "/secrets/" + secret);
  for (const std::string& tag : tags_) engine_call("DELETE", "/images/" + tag);
}

std::string EngineWorkload::image(const std::string& name, const std::string& build) {
  const std::string image = "127.0.0.1:5000/test/" + name + ":latest";
  // Every image starts at v1, so a later push of v2 gives a newer digest under the same tag.
  push(image, "v1", build);
  return image;
}

void EngineWorkload::push(const std::string& image, const std::string& version,
                          const std::string& build) {
  // The script builds and pushes within the engine's directory, with up to 60 s; a failed ASSERT
  // ends only push, not its caller.
  const RunResult pushed = run_binary({PCTL_SOURCE_DIR "/scripts/docker-engine", "push",
                                       engine_environment().dir(), image, version, build},
                                      base_environment(), std::nullopt, std::chrono::seconds(60));
  ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
}

void EngineWorkload::tag(const std::string& image, const std::string& tag) {
  const std::size_t colon = tag.rfind(':');
  const sim::EngineAnswer tagged =
      engine_call("POST", "/images/" + image + "/tag?repo=" + tag.substr(0, colon) +
                              "&tag=" + tag.substr(colon + 1));
  EXPECT_EQ(tagged.status, 201) << tagged.body;
  // Recorded whatever the status, so the destructor always tries the delete.
  tags_.push_back(tag);
}

std::string EngineWorkload::compose_container(const std::string& stack, const std::string& service,
                                              const std::string& image, ContainerCommand command,
                                              const std::string& restart_policy) {
  // For immich and server this gives "immich-server-1".
  const std::string name = stack + "-" + service + "-1";
  json config = {
      {"Image", image},
      {"Labels", {{"com.docker.compose.project", stack}, {"com.docker.compose.service", service}}},
      // busybox sleep as PID 1 ignores SIGTERM: with an init a stop takes a fraction of a second.
      {"HostConfig", {{"Init", true}}}};
  // kImages leaves Cmd unset, so the image's own command runs.
  if (command == ContainerCommand::kSleep) config["Cmd"] = {"sleep", "3600"};
  if (!restart_policy.empty()) config["HostConfig"]["RestartPolicy"] = {{"Name", restart_policy}};
  const sim::EngineAnswer created =
      engine_call("POST", "/containers/create?name=" + name, config.dump());
  EXPECT_EQ(created.status, 201) << name << ": " << created.body;
  // Recorded before the start, so the destructor force-removes it even when the start fails.
  containers_.push_back(name);
  EXPECT_EQ(engine_call("POST", "/containers/" + name + "/start").status, 204) << name;
  return json::parse(created.body, nullptr, false).value("Id", "");
}

std::string EngineWorkload::stack_service(const std::string& stack, const std::string& service,
                                          const std::string& image) {
  // The digest comes from the registry, so the image must have been pushed there; an engine-only
  // tag gives an empty digest and a failed expectation.
  const json distribution = engine_json("GET", "/distribution/" + image + "/json");
  const std::string digest = distribution["Descriptor"].value("digest", "");
  EXPECT_FALSE(digest.empty()) << distribution.dump();
  const json definition = {
      {"Name", stack + "_" + service},
      {"Labels", {{"com.docker.stack.namespace", stack}, {"com.docker.stack.image", image}}},
      {"TaskTemplate",
       {{"ContainerSpec",
         {{"Image", image + "@" + digest},
          {"Command", {"sleep", "3600"}},
          {"Init", true},
          {"Labels", {{"com.docker.stack.namespace", stack}}}}}}},
      {"Mode", {{"Replicated", {{"Replicas", 1}}}}}};
  const sim::EngineAnswer created = engine_call("POST", "/services/create", definition.dump());
  EXPECT_EQ(created.status, 201) << created.body;
  const std::string id = json::parse(created.body, nullptr, false).value("ID", "");
  // Without an id there is nothing to record or wait for.
  if (id.empty()) return id;
  services_.push_back(id);
  EXPECT_TRUE(eventually([&] { return task_containers(id, "running").size() == 1; }))
      << "the task of " << stack << "_" << service << " did not start";
  return id;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it gets one last try after the deadline; with the
  // default 30 s and 100 ms sleeps that is about 300 polls.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::vector<std::string> task_containers(const std::string& service_id, const std::string& state) {
  const json filters = {{"label", {"com.docker.swarm.service.id=" + service_id}},
                        {"status", {state}}};
  std::vector<std::string> ids;
  const json list =
      engine_json("GET", "/containers/json?all=1&filters=" + sim::percent_encoded(filters.dump()));
  if (!list.is_array()) return ids;
  for (const json& container : list) ids.push_back(container.value("Id", ""));
  return ids;
}

std::string app_version(const std::string& container) {
  Environment env = base_environment();
  // DOCKER_HOST points the docker CLI at the suite's engine.
  env["DOCKER_HOST"] = engine_environment().docker_host();
  const RunResult cat =
      run_binary({"/usr/bin/docker", "exec", container, "cat", "/etc/app-version"}, env,
                 std::nullopt, std::chrono::seconds(20));
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  std::string text = cat.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

json engine_inspect(const std::string& what) { return engine_json("GET", what); }

}  // namespace pctl::testing
