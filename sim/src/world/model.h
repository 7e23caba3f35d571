#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "world/edition.h"
#include "world/ids.h"
#include "world/image_status.h"

namespace pctl::sim {

using Json = nlohmann::ordered_json;
using Labels = std::map<std::string, std::string>;  // Docker prints label maps sorted by key

/// How a container (or a service's tasks) behaves once an update has given it a new container:
/// a recreate, a force update, a stack redeploy.
struct Behaviour {
  enum class Kind {
    kSteady,         // as it was: running, "healthy" when it has a HEALTHCHECK
    kHealthy,        // health "starting", then "healthy" after |delay|
    kUnhealthy,      // health "starting", then "unhealthy" after |delay|
    kExits,          // running, then exited with |exit_code| after |delay|
    kRestarting,     // running, then restarting after |delay|, RestartCount growing each |delay|
    kNeverHealthy,   // health "starting" for ever
    kNoHealthcheck,  // running without a HEALTHCHECK
  };
  Kind kind = Kind::kSteady;
  std::chrono::milliseconds delay{0};
  int exit_code = 1;
  /// A Swarm service's UpdateStatus once the update is over, when the fixture gives it
  /// ("paused", "rollback_started", ...); empty: what the tasks' behaviour leads to.
  std::string update_state;
  std::string update_message;
};

/// A Docker container on one endpoint: a compose container, a Swarm task or a lone container.
struct Container {
  std::string id;        // 64 lowercase hex digits
  std::string name;      // without the leading "/"
  std::string image;     // the reference it was started from
  std::string image_id;  // "sha256:..."
  std::string command;
  std::string state = "running";  // running, exited, created, paused, restarting, dead
  int exit_code = 0;
  std::int64_t created = 0;      // unix seconds
  std::int64_t state_since = 0;  // unix seconds of the last state change
  Labels labels;
  ImageStatus image_status = ImageStatus::kUpdated;
  int stack_id = 0;           // 0 for a container outside any stack
  std::string stack_service;  // compose service or Swarm service short name
  int task_slot = 0;          // the slot of a Swarm task's container; 0 for other containers
  std::uint64_t task_service_version = 0;  // the service version the task was started for
  bool healthcheck = false;                // its image (or configuration) has a HEALTHCHECK
  std::string health;  // State.Health.Status: "", "starting", "healthy", "unhealthy"
  int failing_streak = 0;
  int restart_count = 0;
  Behaviour behaviour;  // what it is doing now
  std::int64_t behaviour_since_ms = 0;
  std::optional<Behaviour> after_update;  // what the container an update makes does
  std::string first_image_id;             // the image the fixture's container ran
  bool prune_old_image = false;           // an update's replaced image is pruned at once
};

/// What a Swarm service's spec holds that an update changes and a rollback puts back.
struct ServiceSpec {
  std::string image;         // without digest
  std::string image_digest;  // "sha256:..."
  ImageStatus image_status = ImageStatus::kUpdated;
  int force_update = 0;
  Behaviour behaviour;  // what tasks of this spec do
};

/// A service's UpdateStatus.
struct UpdateStatus {
  std::string state;  // updating, paused, completed, rollback_started, rollback_paused,
                      // rollback_completed
  std::string message;
  std::int64_t started = 0;
  std::int64_t completed = 0;  // 0 while it runs
};

/// A Swarm service of a manager endpoint.
struct Service {
  std::string id;            // 25 characters [a-z0-9]
  std::string name;          // "{stack}_{service}"
  std::string image;         // without digest
  std::string image_digest;  // "sha256:..."
  int replicas = 1;
  std::uint64_t version = 1;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  int force_update = 0;
  Labels labels;
  ImageStatus image_status = ImageStatus::kUpdated;
  int stack_id = 0;
  std::string stack_service;
  bool healthcheck = false;               // its tasks have a HEALTHCHECK
  Behaviour behaviour;                    // what its tasks do
  std::optional<Behaviour> after_update;  // what the tasks of an update do
  std::optional<ServiceSpec> previous_spec;
  std::optional<UpdateStatus> update_status;
  std::uint64_t update_generation = 0;  // counts updates and rollbacks, for their later work
};

struct Secret {
  std::string id;
  std::string name;
  std::int64_t created = 0;
  std::size_t data_size = 0;
};

/// An image on a host: its id and its status against the registry.
struct LocalImage {
  std::string id;  // "sha256:..."
  ImageStatus status = ImageStatus::kUpdated;
  std::string reference;  // the reference it was pulled or tagged as
};

struct SwarmMembership {
  std::string cluster_id;
  std::string node_id;
  bool manager = true;
};

/// A Portainer environment and the Docker Engine behind it.
struct Endpoint {
  int id = 0;
  std::string name;
  int type = 2;  // 1 Docker socket, 2 agent
  std::string url;
  int status = 1;  // 1 up, 2 down (the Docker host cannot be reached)
  std::optional<SwarmMembership> swarm;
  std::string docker_version = "27.3.1";
  std::vector<Container> containers;
  std::vector<Service> services;
  std::vector<Secret> secrets;
  /// Status of the image present on this host, by reference, once a pull has changed it.
  std::map<std::string, ImageStatus> local_images;
  /// The image a reference ("repo:tag") names on this host, once a pull or a tag set it.
  std::map<std::string, LocalImage> image_tags;
  /// Images that stay on the host after their containers went (Portainer never removes one).
  std::map<std::string, LocalImage> kept_images;
  std::set<std::string> pruned_images;  // image ids removed from the host

  bool swarm_manager() const { return swarm && swarm->manager; }
};

enum class StackType { kSwarm = 1, kCompose = 2 };

/// One service of a stack's compose file: what a deploy brings up.
struct StackService {
  std::string name;
  std::string image;
  int replicas = 1;
  std::optional<ImageStatus> image_status;  // overrides the image table until the next pull
  std::string state = "running";            // the state its containers start in
  std::string service_id;                   // fixed id of the first Swarm service, else generated
  std::string container_id;                 // fixed id of the first container, else generated
  Labels labels;  // a compose service's on its containers, a Swarm service's on the service
  bool healthcheck = false;               // its image has a HEALTHCHECK
  std::optional<Behaviour> after_update;  // what its containers or tasks do after an update
};

/// One entry of a stack's DeploymentStatus (servers that deploy in the background, 2.41 on).
struct DeploymentEntry {
  int status = 1;  // 1 active, 3 deploying, 4 error
  std::int64_t time = 0;
  std::string message;
};

struct Stack {
  int id = 0;
  std::string name;
  StackType type = StackType::kCompose;
  int endpoint_id = 0;
  std::string swarm_id;
  std::string entry_point = "docker-compose.yml";
  Json env = Json::array();  // [{"name","value"}]
  int status = 1;            // 1 active, 2 inactive, 3 deploying, 4 error
  /// DeploymentStatus, kept only on a server that deploys in the background.
  std::optional<std::vector<DeploymentEntry>> deployment_status;
  std::int64_t creation_date = 0;
  std::string created_by = "admin";
  std::int64_t update_date = 0;
  std::string updated_by;
  std::vector<std::string> additional_files;
  Json auto_update =
      nullptr;  // null or {"Interval","Webhook","JobID","ForceUpdate","ForcePullImage"}
  Json git_config = nullptr;  // null or the GitConfig object (password always blank)
  bool from_app_template = false;
  std::string webhook;  // the Business edition's top-level stack webhook
  int resource_control_id = 0;
  std::vector<int> registries;
  std::string filesystem_path;
  bool support_relative_path = false;
  std::vector<StackService> services;
};

struct ApiKey {
  std::string key;
  std::string user = "admin";
  int user_id = 1;
  bool admin = true;
  std::optional<std::set<int>> endpoints;  // for a non-admin key: the endpoints it may use
  bool user_deleted = false;
};

struct GitRepository {
  std::string url;
  std::string username;
  std::string password;
};

struct VaultToken {
  std::string token;
  std::string display_name = "root";
  std::vector<std::string> policies{"root"};
  bool can_read = true;
  /// The Vault Enterprise namespace the token was made in ("" the root namespace). It is valid
  /// in requests whose X-Vault-Namespace is that namespace or one below it.
  std::string vault_namespace;
};

struct VaultModel {
  std::vector<VaultToken> tokens;
  std::map<std::string, Json> secrets;  // path under the "secret" mount -> key/value map
  bool sealed = false;
};

struct GotifyApp {
  int id = 1;
  std::string name;
  std::string token;
  int default_priority = 0;
};

/// How a stack deploy of a server that deploys in the background ends.
struct DeployOutcome {
  std::optional<std::chrono::milliseconds> delay;  // else DeployMode::delay
  std::string error;             // not empty: the deploy ends at Status 4 with this message
  bool stays_deploying = false;  // the deploy never ends (Status 3 for ever)
};

/// Stack create and update: answered after the deploy (Portainer up to 2.39), or at once with
/// the stack at Status 3 and the deploy in the background (2.41 and later).
struct DeployMode {
  bool background = false;
  std::chrono::milliseconds delay{2000};
  std::map<std::string, DeployOutcome> stacks;  // by stack name

  const DeployOutcome& outcome_for(const std::string& stack) const {
    static const DeployOutcome kDeploys;
    auto found = stacks.find(stack);
    return found == stacks.end() ? kDeploys : found->second;
  }
};

struct Model;

/// A change that finishes after the answer, as the Swarm orchestrator replacing tasks does.
struct DeferredWork {
  std::chrono::milliseconds delay{0};
  std::function<void(Model&)> work;
};

/// Everything the simulated servers know. Guarded by SimState's lock.
struct Model {
  std::string portainer_version = "2.21.4";
  Edition edition = Edition::kBusiness;
  /// The stack image status of a down endpoint: 200 with Status "error", as the Business
  /// handlers answer when Docker cannot be reached; false gives the 500 "Unable to get the
  /// status of this stack" of a server that does not fold the failure into the status.
  bool down_stack_status_is_error = true;
  std::vector<ApiKey> api_keys;
  std::vector<Endpoint> endpoints;            // ascending id, the database order
  std::vector<Stack> stacks;                  // ascending id
  std::map<std::string, ImageStatus> images;  // reference -> status against its registry
  std::map<std::string, std::vector<StackService>> catalogue;  // services of stacks created later
  std::optional<std::vector<GitRepository>> git_repositories;  // absent: every repository clones
  /// The newest commit of each modelled repository branch (see world/git_commits.h), once a
  /// fixture, a creation or a control request has named it.
  std::map<std::string, std::string> repository_heads;
  DeployMode deploy;
  VaultModel vault;
  std::vector<GotifyApp> gotify_apps;
  std::vector<Json> gotify_messages;  // every message accepted, as answered
  int next_stack_id = 1;
  int next_resource_control_id = 1;
  int next_gotify_message_id = 1;
  IdSource ids;
  /// Work set off by the latest change, waiting for SimState to run each |delay| later.
  std::vector<DeferredWork> deferred;

  /// Sets off |work|, to run with the model under the lock |delay| from now.
  void after(std::chrono::milliseconds delay, std::function<void(Model&)> work) {
    deferred.push_back({delay, std::move(work)});
  }
  Endpoint* endpoint(int id);
  Stack* stack(int id);
  /// The endpoint that holds a stack, or nullptr when the fixture's endpoint is gone.
  Endpoint* endpoint_of(const Stack& stack) { return endpoint(stack.endpoint_id); }
};

/// Makes |model| a server of |edition|: a Community server drops the Business stack webhooks.
void play_edition(Model& model, Edition edition);

}  // namespace pctl::sim
