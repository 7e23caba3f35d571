/*
 * Builds Portainer's records for environments and stacks from the model, plus the ResourceControl
 * object nested in stacks. endpoint_json recounts its snapshot from the endpoint's current
 * containers and services and from the model's stacks on each call; most of its other fields are
 * fixed defaults. stack_json adds the Business edition's extra members unless the Community
 * edition is asked for.
 */
#include "shapes/portainer_json.h"

#include <algorithm>
#include <set>

namespace pctl::sim {

// Team accesses and sub-resources are always empty; the caller supplies the user accesses as JSON.
Json resource_control_json(int id, const std::string& resource_id, int type,
                           bool administrators_only, const Json& user_accesses) {
  return {{"Id", id},
          {"ResourceId", resource_id},
          {"SubResourceIds", Json::array()},
          {"Type", type},
          {"UserAccesses", user_accesses},
          {"TeamAccesses", Json::array()},
          {"Public", false},
          {"AdministratorsOnly", administrators_only},
          {"System", false}};
}

// Counts running containers and distinct image ids; stopped is the remainder, so paused, exited
// and created containers all count as stopped.
Json endpoint_json(const Endpoint& e, const Model& model, std::int64_t now) {
  int running = 0;
  std::set<std::string> images;
  for (const Container& c : e.containers) {
    if (c.state == "running") ++running;
    images.insert(c.image_id);
  }
  // Stacks are matched to this endpoint by endpoint_id across the whole model.
  const auto stacks = std::count_if(model.stacks.begin(), model.stacks.end(),
                                    [&](const Stack& s) { return s.endpoint_id == e.id; });
  // The snapshot time is set 60 seconds before now, e.g. now = 1000 gives Time 940; health and
  // volume counts are always zero, and NodeCount is 1 only with a swarm.
  Json snapshot = {{"Time", now - 60},
                   {"DockerVersion", e.docker_version},
                   {"Swarm", e.swarm.has_value()},
                   {"TotalCPU", 4},
                   {"TotalMemory", 8232599552LL},
                   {"ContainerCount", e.containers.size()},
                   {"RunningContainerCount", running},
                   {"StoppedContainerCount", static_cast<int>(e.containers.size()) - running},
                   {"HealthyContainerCount", 0},
                   {"UnhealthyContainerCount", 0},
                   {"VolumeCount", 0},
                   {"ImageCount", images.size()},
                   {"ServiceCount", e.services.size()},
                   {"StackCount", stacks},
                   {"NodeCount", e.swarm ? 1 : 0},
                   {"DockerSnapshotRaw", Json::object()},
                   {"GpuUseAll", false},
                   {"GpuUseList", Json::array()},
                   {"IsPodman", false}};
  // Apart from the id, name, type, URL, status and snapshot, the fields are fixed; the agent
  // version is non-empty only for type 2 endpoints.
  return {
      {"Id", e.id},
      {"Name", e.name},
      {"Type", e.type},
      {"URL", e.url},
      {"GroupId", 1},
      {"PublicURL", ""},
      {"Gpus", Json::array()},
      {"TLSConfig", {{"TLS", false}, {"TLSSkipVerify", false}}},
      {"AzureCredentials", {{"ApplicationID", ""}, {"TenantID", ""}, {"AuthenticationKey", ""}}},
      {"TagIds", Json::array()},
      {"Status", e.status},
      {"Snapshots", Json::array({snapshot})},
      {"UserAccessPolicies", Json::object()},
      {"TeamAccessPolicies", Json::object()},
      {"EdgeKey", ""},
      {"EdgeCheckinInterval", 0},
      {"Kubernetes", {{"Snapshots", nullptr}, {"Configuration", Json::object()}}},
      {"ComposeSyntaxMaxVersion", ""},
      {"SecuritySettings",
       {{"allowBindMountsForRegularUsers", true},
        {"allowPrivilegedModeForRegularUsers", true},
        {"allowVolumeBrowserForRegularUsers", false},
        {"allowHostNamespaceForRegularUsers", true},
        {"allowDeviceMappingForRegularUsers", true},
        {"allowStackManagementForRegularUsers", true},
        {"allowContainerCapabilitiesForRegularUsers", true},
        {"allowSysctlSettingForRegularUsers", true},
        {"enableHostManagementFeatures", false}}},
      {"ContainerEngine", "docker"},
      {"IsEdgeDevice", false},
      {"LastCheckInDate", 0},
      {"QueryDate", now},
      {"Heartbeat", false},
      {"Edge", {{"AsyncMode", false}, {"PingInterval", 0}, {"SnapshotInterval", 0}}},
      {"Agent", {{"Version", e.type == 2 ? "2.21.4" : ""}}},
      {"EdgeID", ""},
      {"AuthorizedUsers", nullptr},
      {"AuthorizedTeams", nullptr},
      {"Tags", nullptr}};
}

// The ResourceControl's resource id is the endpoint id, an underscore and the stack name, e.g.
// stack "web" on endpoint 2 gives "2_web", with type 6 and administrators only.
Json stack_json(const Stack& s, Edition edition) {
  const std::string resource_id = std::to_string(s.endpoint_id) + "_" + s.name;
  Json record = {{"Id", s.id},
                 {"Name", s.name},
                 {"Type", static_cast<int>(s.type)},
                 {"EndpointId", s.endpoint_id},
                 {"SwarmId", s.swarm_id},
                 {"EntryPoint", s.entry_point},
                 {"Env", s.env},
                 {"ResourceControl", resource_control_json(s.resource_control_id, resource_id, 6,
                                                           true, Json::array())},
                 {"Status", s.status},
                 {"ProjectPath", "/data/compose/" + std::to_string(s.id)},
                 {"CreationDate", s.creation_date},
                 {"CreatedBy", s.created_by},
                 {"UpdateDate", s.update_date},
                 {"UpdatedBy", s.updated_by},
                 {"AdditionalFiles", s.additional_files},
                 {"AutoUpdate", s.auto_update},
                 {"Option", nullptr},
                 {"GitConfig", s.git_config},
                 {"FromAppTemplate", s.from_app_template},
                 {"Namespace", ""}};
  // DeploymentStatus is added only when the stack has one, with its entries in stored order.
  if (s.deployment_status) {
    Json entries = Json::array();
    for (const DeploymentEntry& e : *s.deployment_status) {
      entries.push_back({{"Status", e.status}, {"Time", e.time}, {"Message", e.message}});
    }
    record["DeploymentStatus"] = std::move(entries);
  }
  if (edition == Edition::kCommunity) return record;  // CE's Stack has no more members
  // The members from here on have fixed values or are copied from the stack as stored.
  record["IsComposeFormat"] = false;
  record["Webhook"] = s.webhook;
  record["Registries"] = s.registries;
  record["FilesystemPath"] = s.filesystem_path;
  record["SupportRelativePath"] = s.support_relative_path;
  record["IsDetachedFromGit"] = false;
  record["CreatedByUserId"] = "";
  return record;
}

}  // namespace pctl::sim
