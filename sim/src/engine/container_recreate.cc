/*
 * Rebuilds a container the way Portainer does, through a sequence of Docker API calls made with
 * docker_call: inspect, optional pull, stop, rename, network detach, create, network attach,
 * start, remove, then a final inspect. Every failing call ends the recreate with a "<step> error:
 * <reason>" message through recreate_failure. A Rollback object collects undo steps once the old
 * container is renamed, and its destructor runs them on any early return. Only a successful start
 * disarms it, so later steps never undo the recreate.
 */
#include "engine/container_recreate.h"

#include <functional>
#include <vector>

#include "engine/docker_call.h"
#include "engine/image_reference.h"

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

/// Steps that undo a recreate that went wrong, run last first unless the recreate succeeds.
class Rollback {
 public:
  // Runs the steps only while armed, newest first, so each undo sees the state its own step left
  // behind.
  ~Rollback() {
    if (!armed_) return;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  void push(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void disarm() { armed_ = false; }

 private:
  std::vector<std::function<void()>> steps_;
  bool armed_ = true;
};

// A failed outcome with a null container, worded "<what>: <error>".
RecreateOutcome recreate_failure(const std::string& what, const std::string& error) {
  return {nullptr, what + ": " + error};
}

// The id or name is percent-encoded as one path segment, so a "/" in it cannot change the route.
std::string container_path(const std::string& id) { return "/containers/" + percent_encoded(id); }

}  // namespace

RecreateOutcome recreate_container(const EngineClient& engine, const std::string& container,
                                   bool pull) {
  // The old container's inspect is the source of the new container's configuration and networks.
  DockerReply inspected = docker_call(engine, "GET", container_path(container) + "/json");
  if (!inspected.ok())
    return recreate_failure("Fetch container information error", inspected.error);
  const Json& old = inspected.value;
  if (!old.is_object())
    return recreate_failure("Fetch container information error", "no container record");
  const std::string old_id = old.value("Id", "");
  // Kept with its leading slash; the rename and the rollback pass it on as is.
  const std::string name = old.value("Name", "");  // "/name"
  Json config = old.value("Config", Json::object());
  // A missing or non-object Config becomes an empty object, so the value() lookups below cannot
  // throw.
  if (!config.is_object()) config = Json::object();
  const ImageReference image = parse_image_reference(config.value("Image", ""));

  if (pull) {
    // With no tag in the reference the pull asks for "latest".
    DockerReply pulled =
        docker_call(engine, "POST",
                    "/images/create?fromImage=" + percent_encoded(image.name) +
                        "&tag=" + percent_encoded(image.tag.empty() ? "latest" : image.tag));
    // Portainer reads the progress stream to its end without looking into it.
    if (!pulled.ok()) return recreate_failure("Pull image error " + image.tagged(), pulled.error);
  }

  // From here on the old container is addressed by its id, because its name changes next.
  DockerReply stopped = docker_call(engine, "POST", container_path(old_id) + "/stop");
  if (!stopped.ok()) return recreate_failure("Stop container error", stopped.error);
  DockerReply renamed = docker_call(
      engine, "POST", container_path(old_id) + "/rename?name=" + percent_encoded(name + "-old"));
  if (!renamed.ok()) return recreate_failure("Rename container error", renamed.error);

  // Armed from the rename on; until steps are pushed, an early return undoes nothing.
  Rollback rollback;
  Json networks = Json::object();
  if (old.contains("NetworkSettings") && old["NetworkSettings"].is_object()) {
    networks = old["NetworkSettings"].value("Networks", Json::object());
  }
  if (!networks.is_object()) networks = Json::object();
  // Each network's settings become an object, because value() on a non-object would throw in the
  // calls below.
  for (auto& [network_name, settings] : networks.items()) {
    if (!settings.is_object()) settings = Json::object();
  }
  Json first_network = Json::object();
  for (const auto& [network_name, settings] : networks.items()) {
    const Json body = {{"Container", old_id}, {"Force", true}};
    DockerReply disconnected =
        docker_call(engine, "POST",
                    "/networks/" + percent_encoded(settings.value("NetworkID", "")) + "/disconnect",
                    body.dump());
    if (!disconnected.ok()) {
      return recreate_failure("Disconnect network from old container error", disconnected.error);
    }
    // The first network in the inspect's order is the one given at creation; the rest are
    // connected later.
    if (first_network.empty()) first_network[network_name] = settings;
  }
  // Captures networks and ids by value, because it runs from the destructor after this function's
  // other locals may have changed.
  rollback.push([&engine, networks, old_id, name] {
    docker_call(engine, "POST", container_path(old_id) + "/rename?name=" + percent_encoded(name));
    for (const auto& [network_name, settings] : networks.items()) {
      const Json body = {{"Container", old_id}, {"EndpointConfig", settings}};
      docker_call(engine, "POST",
                  "/networks/" + percent_encoded(settings.value("NetworkID", "")) + "/connect",
                  body.dump());
    }
    docker_call(engine, "POST", container_path(old_id) + "/start");
  });

  // The old configuration as it is, its host configuration, and one network: Docker connects a
  // new container to only one network at creation.
  Json create = config;
  create["HostConfig"] = old.value("HostConfig", Json::object());
  create["NetworkingConfig"] = {{"EndpointsConfig", first_network}};
  DockerReply created =
      docker_call(engine, "POST",
                  "/containers/create?name=" + percent_encoded(name.substr(name.rfind('/') + 1)),
                  create.dump());
  if (!created.ok()) return recreate_failure("Create container error", created.error);
  const std::string new_id =
      created.value.is_object() && created.value.contains("Id") && created.value["Id"].is_string()
          ? created.value["Id"].get<std::string>()
          : "";
  // The restore step is already pushed, so this return puts the old container back.
  if (new_id.empty()) return recreate_failure("Create container error", "no container id");
  // Pushed last, so it runs first: the new container is stopped and deleted, freeing the name
  // before the old container is renamed back.
  rollback.push([&engine, new_id] {
    docker_call(engine, "POST", container_path(new_id) + "/stop");
    docker_call(engine, "DELETE", container_path(new_id));
  });

  for (const auto& [network_name, settings] : networks.items()) {
    // Skips the network the container was created with.
    if (first_network.contains(network_name)) continue;
    const Json body = {{"Container", new_id}, {"EndpointConfig", settings}};
    DockerReply connected = docker_call(
        engine, "POST",
        "/networks/" + percent_encoded(settings.value("NetworkID", "")) + "/connect", body.dump());
    if (!connected.ok())
      return recreate_failure("Connect container network error", connected.error);
  }
  DockerReply started = docker_call(engine, "POST", container_path(new_id) + "/start");
  if (!started.ok()) return recreate_failure("Start container error", started.error);
  // Portainer does not look at the answer of the removal.
  docker_call(engine, "DELETE", container_path(old_id));
  // After the start succeeded, a failing final inspect returns an error but keeps the new
  // container.
  rollback.disarm();

  DockerReply fresh = docker_call(engine, "GET", container_path(new_id) + "/json");
  if (!fresh.ok()) return recreate_failure("Fetch container information error", fresh.error);
  return {std::move(fresh.value), ""};
}

}  // namespace pctl::sim
