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
};

struct Secret {
  std::string id;
  std::string name;
  std::int64_t created = 0;
  std::size_t data_size = 0;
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
};

struct Stack {
  int id = 0;
  std::string name;
  StackType type = StackType::kCompose;
  int endpoint_id = 0;
  std::string swarm_id;
  std::string entry_point = "docker-compose.yml";
  Json env = Json::array();  // [{"name","value"}]
  int status = 1;            // 1 active, 2 inactive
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
