/*
 * Turns the simulated world's containers, services, tasks, secrets and endpoints into the JSON
 * bodies the Docker Engine API answers with, and supplies the error texts for Swarm refusals and
 * unreachable hosts. Values held in the model are copied in; the rest are fixed, such as network
 * addresses, the OS and the CPU count. status_text, network_of and command_of serve both the
 * container summary and the inspect shape, so the two always agree. service_spec_json builds both
 * the current and the previous spec of a service. Identifiers the model does not hold come from
 * stable_hex over a prefixed key.
 */
#include "shapes/docker_json.h"

#include <set>

#include "util/text.h"
#include "world/deploy.h"
#include "world/health.h"
#include "world/ids.h"
#include "world/service_update.h"

namespace pctl::sim {

// The text for an endpoint with no swarm at all; swarm_refusal picks between this and the worker
// text.
const char* const kNotSwarmManager =
    "This node is not a swarm manager. Use \"docker swarm init\" or \"docker swarm join\" to "
    "connect this node to swarm and try again.";
const char* const kSwarmWorker =
    "This node is not a swarm manager. Worker nodes can't be used to view or modify cluster "
    "state. Please run this command on a manager node or promote the current node to a manager.";

namespace {

// Builds the Status column from the state and the seconds since state_since. For example, a
// running container whose state began 300 seconds before now gets "Up " plus human_duration(300)
// plus any health suffix. Any state not matched below, an empty one included, reads as Created.
std::string status_text(const Container& c, std::int64_t now) {
  const std::int64_t age = now - c.state_since;
  if (c.state == "running") return "Up " + human_duration(age) + health_suffix(c);
  if (c.state == "paused") return "Up " + human_duration(age) + " (Paused)";
  if (c.state == "exited") {
    return "Exited (" + std::to_string(c.exit_code) + ") " + human_duration(age) + " ago";
  }
  if (c.state == "restarting") {
    return "Restarting (" + std::to_string(c.exit_code) + ") " + human_duration(age) + " ago";
  }
  if (c.state == "dead") return "Dead";
  return "Created";
}

// A container with a stack label sits on that stack's default network, e.g. stack "web" gives
// "web_default"; every other container sits on bridge.
std::string network_of(const Container& c) {
  const std::string stack = stack_label_of(c.labels);
  return stack.empty() ? "bridge" : stack + "_default";
}

// An empty command falls back to a fixed entrypoint path, used alike for Command, Path and
// Entrypoint.
std::string command_of(const Container& c) {
  return c.command.empty() ? "/docker-entrypoint.sh" : c.command;
}

// One network entry keyed by network_of; its ids are hashed from the network name and the
// container id, so a container keeps the same ids across calls.
Json networks_json(const Container& c) {
  const std::string network = network_of(c);
  return {{network,
           {{"IPAMConfig", nullptr},
            {"Links", nullptr},
            {"Aliases", nullptr},
            {"NetworkID", stable_hex("network:" + network)},
            {"EndpointID", stable_hex("endpoint:" + c.id)},
            {"Gateway", "172.18.0.1"},
            {"IPAddress", "172.18.0." + std::to_string(2 + c.id[0] % 200)},
            {"IPPrefixLen", 16},
            {"MacAddress", "02:42:ac:12:00:02"}}}};
}

}  // namespace

// nullptr means the Swarm call may proceed: only an endpoint with a swarm whose manager flag is
// set passes.
const char* swarm_refusal(const Endpoint& endpoint) {
  if (!endpoint.swarm) return kNotSwarmManager;
  return endpoint.swarm->manager ? nullptr : kSwarmWorker;
}

std::string unreachable_error(const Endpoint& endpoint) {
  if (endpoint.type == 1) {
    return "Cannot connect to the Docker daemon at " + endpoint.url +
           ". Is the docker daemon running?";
  }
  std::string host = endpoint.url;
  // Only the text before the first "://" is cut; a URL without one is used whole.
  const std::size_t scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  return "error during connect: Get \"http://" + host + "/v1.41/info\": dial tcp " + host +
         ": connect: no route to host";
}

// Ports and Mounts are always empty arrays; the labels pass through unchanged.
Json container_summary_json(const Container& c, std::int64_t now) {
  return {{"Id", c.id},
          {"Names", Json::array({"/" + c.name})},
          {"Image", c.image},
          {"ImageID", c.image_id},
          {"Command", command_of(c)},
          {"Created", c.created},
          {"Ports", Json::array()},
          {"Labels", c.labels},
          {"State", c.state},
          {"Status", status_text(c, now)},
          {"HostConfig", {{"NetworkMode", network_of(c)}}},
          {"NetworkSettings", {{"Networks", networks_json(c)}}},
          {"Mounts", Json::array()}};
}

// Paused counts as running here, so a paused container also gets a Pid and the zero FinishedAt
// time.
Json container_inspect_json(const Container& c, std::int64_t now) {
  const bool running = c.state == "running" || c.state == "paused";
  // The single state_since time serves as StartedAt and, when the container is not running, as
  // FinishedAt too.
  const std::string started = rfc3339_nanos(c.state_since);
  // The Pid is 1000 plus the id's second byte, the same number task_json reports for a running
  // task.
  Json state = {{"Status", c.state},
                {"Running", running},
                {"Paused", c.state == "paused"},
                {"Restarting", c.state == "restarting"},
                {"OOMKilled", false},
                {"Dead", c.state == "dead"},
                {"Pid", running ? 1000 + static_cast<int>(c.id[1]) : 0},
                {"ExitCode", c.exit_code},
                {"Error", ""},
                {"StartedAt", started},
                {"FinishedAt", running ? "0001-01-01T00:00:00Z" : started}};
  // Health appears only when the container has a health status; its log is always empty.
  if (!c.health.empty()) {
    state["Health"] = {
        {"Status", c.health}, {"FailingStreak", c.failing_streak}, {"Log", Json::array()}};
  }
  // Hostname is the first 12 characters of the id, or the whole id when it is shorter.
  Json config = {{"Hostname", c.id.substr(0, 12)},
                 {"Image", c.image},
                 {"Labels", c.labels},
                 {"Env", Json::array()},
                 {"Cmd", Json::array()},
                 {"Entrypoint", Json::array({command_of(c)})}};
  // A container with a healthcheck gets a fixed test with a one-second interval (given in
  // nanoseconds) and three retries.
  if (c.healthcheck) {
    config["Healthcheck"] = {{"Test", Json::array({"CMD-SHELL", "/healthcheck"})},
                             {"Interval", 1000000000LL},
                             {"Retries", 3}};
  }
  // Image here holds the image id, while Config.Image holds the image name; the restart policy is
  // always "always".
  return {{"Id", c.id},
          {"Created", rfc3339_nanos(c.created)},
          {"Path", command_of(c)},
          {"Args", Json::array()},
          {"State", std::move(state)},
          {"Image", c.image_id},
          {"Name", "/" + c.name},
          {"RestartCount", c.restart_count},
          {"Driver", "overlay2"},
          {"Platform", "linux"},
          {"HostConfig", {{"NetworkMode", network_of(c)}, {"RestartPolicy", {{"Name", "always"}}}}},
          {"Config", std::move(config)},
          {"NetworkSettings", {{"Networks", networks_json(c)}}},
          {"Mounts", Json::array()},
          {"Status", status_text(c, now)}};
}

namespace {

// Combines the service's name, labels and replica count with the given spec's image, digest and
// force flag, so PreviousSpec differs from Spec only in those spec fields.
Json service_spec_json(const Service& s, const ServiceSpec& spec) {
  // Update and rollback share this fixed policy; Monitor is 5 seconds written in nanoseconds.
  const Json failure_policy = {{"Parallelism", 1},
                               {"FailureAction", "pause"},
                               {"Monitor", 5000000000LL},
                               {"MaxFailureRatio", 0},
                               {"Order", "stop-first"}};
  // The image is pinned as name@digest, e.g. image "app" with digest "sha256:ab" gives
  // "app@sha256:ab"; the container labels repeat the service's stack label.
  return {{"Name", s.name},
          {"Labels", s.labels},
          {"TaskTemplate",
           {{"ContainerSpec",
             {{"Image", spec.image + "@" + spec.image_digest},
              {"Labels", {{"com.docker.stack.namespace", stack_label_of(s.labels)}}},
              {"Init", false},
              {"StopGracePeriod", 10000000000LL},
              {"DNSConfig", Json::object()},
              {"Isolation", "default"}}},
            {"Resources", Json::object()},
            {"Placement", Json::object()},
            {"ForceUpdate", spec.force_update},
            {"Runtime", "container"}}},
          {"Mode", {{"Replicated", {{"Replicas", s.replicas}}}}},
          {"UpdateConfig", failure_policy},
          {"RollbackConfig", failure_policy},
          {"EndpointSpec", {{"Mode", "vip"}}}};
}

}  // namespace

// The current spec comes from spec_of(s); PreviousSpec is added only when the service keeps one,
// and UpdateStatus only while an update status is recorded.
Json service_json(const Service& s) {
  Json service = {{"ID", s.id},
                  {"Version", {{"Index", s.version}}},
                  {"CreatedAt", rfc3339_nanos(s.created)},
                  {"UpdatedAt", rfc3339_nanos(s.updated)},
                  {"Spec", service_spec_json(s, spec_of(s))}};
  if (s.previous_spec) service["PreviousSpec"] = service_spec_json(s, *s.previous_spec);
  service["Endpoint"] = {{"Spec", {{"Mode", "vip"}}}};
  if (s.update_status) {
    Json status = {{"State", s.update_status->state},
                   {"StartedAt", rfc3339_nanos(s.update_status->started)}};
    // A completed time of zero means the update has not finished, so CompletedAt is left out.
    if (s.update_status->completed != 0) {
      status["CompletedAt"] = rfc3339_nanos(s.update_status->completed);
    }
    status["Message"] = s.update_status->message;
    service["UpdateStatus"] = std::move(status);
  }
  return service;
}

// Maps container state and health to a task state, checked in order: running while health is
// starting gives starting; running and unhealthy gives failed; exited with code 0 on a task no
// longer desired gives shutdown; any other exit, restart or death gives failed with its exit code.
// Every other case, paused and created included, reports running.
Json task_json(const Container& c, const Service& service, bool desired_running,
               std::uint64_t version) {
  std::string state = "running";
  std::string message = "started";
  std::string error;
  if (c.state == "running" && c.health == "starting") {
    state = "starting";
    message = "starting";
  } else if (c.state == "running" && c.health == "unhealthy") {
    state = "failed";
    error = "unhealthy container";
  } else if (c.state == "exited" && !desired_running && c.exit_code == 0) {
    state = "shutdown";
    message = "shutdown";
  } else if (c.state == "exited" || c.state == "restarting" || c.state == "dead") {
    state = "failed";
    error = "task: non-zero exit (" + std::to_string(c.exit_code) + ")";
  }
  // A missing label reads as an empty string, so a container without task or node labels yields an
  // empty ID or NodeID.
  auto label = [&](const char* key) {
    auto it = c.labels.find(key);
    return it == c.labels.end() ? std::string() : it->second;
  };
  Json status = {
      {"Timestamp", rfc3339_nanos(c.state_since)}, {"State", state}, {"Message", message}};
  // Err appears only in the failed cases, which are the only ones that set an error.
  if (!error.empty()) status["Err"] = error;
  // Unlike inspect, the PID is set only for the running state, not for paused.
  status["ContainerStatus"] = {{"ContainerID", c.id},
                               {"PID", c.state == "running" ? 1000 + static_cast<int>(c.id[1]) : 0},
                               {"ExitCode", c.exit_code}};
  status["PortStatus"] = Json::object();
  // ForceUpdate comes from the service itself and the image from the container, not from a spec.
  return {
      {"ID", label("com.docker.swarm.task.id")},
      {"Version", {{"Index", version}}},
      {"CreatedAt", rfc3339_nanos(c.created)},
      {"UpdatedAt", rfc3339_nanos(c.state_since)},
      {"Labels", Json::object()},
      {"Spec", {{"ContainerSpec", {{"Image", c.image}}}, {"ForceUpdate", service.force_update}}},
      {"ServiceID", service.id},
      {"Slot", c.task_slot},
      {"NodeID", label("com.docker.swarm.node.id")},
      {"Status", std::move(status)},
      {"DesiredState", desired_running ? "running" : "shutdown"}};
}

// Only metadata is emitted, never the secret's data, with a fixed version index and the creation
// time reused as UpdatedAt.
Json secret_json(const Secret& s) {
  return {{"ID", s.id},
          {"Version", {{"Index", 11}}},
          {"CreatedAt", rfc3339_nanos(s.created)},
          {"UpdatedAt", rfc3339_nanos(s.created)},
          {"Spec", {{"Name", s.name}, {"Labels", Json::object()}}}};
}

// Counts over the endpoint's containers: anything neither running nor paused counts as stopped,
// and Images is the number of distinct image ids.
Json info_json(const Endpoint& e) {
  int running = 0;
  int paused = 0;
  int stopped = 0;
  std::set<std::string> images;
  for (const Container& c : e.containers) {
    images.insert(c.image_id);
    if (c.state == "running") {
      ++running;
    } else if (c.state == "paused") {
      ++paused;
    } else {
      ++stopped;
    }
  }
  Json swarm;
  if (!e.swarm) {
    swarm = {{"NodeID", ""},
             {"NodeAddr", ""},
             {"LocalNodeState", "inactive"},
             {"ControlAvailable", false},
             {"Error", ""},
             {"RemoteManagers", nullptr}};
  } else {
    const std::string address = "10.0.0." + std::to_string(e.id);
    swarm = {{"NodeID", e.swarm->node_id},
             {"NodeAddr", address},
             {"LocalNodeState", "active"},
             {"ControlAvailable", e.swarm->manager},
             {"Error", ""},
             {"RemoteManagers",
              Json::array({{{"NodeID", e.swarm->node_id}, {"Addr", address + ":2377"}}})}};
    // Only a manager gets the node and manager counts and the Cluster object, whose fields other
    // than the ID are fixed.
    if (e.swarm->manager) {
      swarm["Nodes"] = 1;
      swarm["Managers"] = 1;
      swarm["Cluster"] = {{"ID", e.swarm->cluster_id},
                          {"Version", {{"Index", 10}}},
                          {"CreatedAt", "2024-10-20T10:00:00.123456789Z"},
                          {"UpdatedAt", "2024-10-20T10:00:00.123456789Z"},
                          {"Spec", {{"Name", "default"}, {"Labels", Json::object()}}},
                          {"TLSInfo", {{"TrustRoot", ""}, {"CertIssuerSubject", ""}}},
                          {"RootRotationInProgress", false},
                          {"DefaultAddrPool", Json::array({"10.0.0.0/8"})},
                          {"SubnetSize", 24},
                          {"DataPathPort", 4789}};
    }
  }
  // The engine ID is hashed from the endpoint id, so it stays the same for a given endpoint; CPU,
  // memory, OS and architecture are fixed.
  return {{"ID", stable_hex("engine:" + std::to_string(e.id), 8)},
          {"Containers", e.containers.size()},
          {"ContainersRunning", running},
          {"ContainersPaused", paused},
          {"ContainersStopped", stopped},
          {"Images", images.size()},
          {"Driver", "overlay2"},
          {"Name", e.name},
          {"ServerVersion", e.docker_version},
          {"OperatingSystem", "Debian GNU/Linux 12 (bookworm)"},
          {"OSType", "linux"},
          {"Architecture", "x86_64"},
          {"NCPU", 4},
          {"MemTotal", 8232599552LL},
          {"Swarm", swarm}};
}

}  // namespace pctl::sim
