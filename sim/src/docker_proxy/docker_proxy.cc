// The Docker Engine API of each endpoint, reached through Portainer's proxy at
// /api/endpoints/{id}/docker/... (an optional /v1.xx version prefix is stripped).
#include <algorithm>
#include <cctype>
#include <regex>

#include "bridge/engine_forward.h"
#include "bridge/engine_secret_create.h"
#include "docker_proxy/docker_call.h"
#include "docker_proxy/routes.h"
#include "go/json.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "shapes/portainer_common.h"
#include "shapes/portainer_json.h"
#include "util/base64.h"
#include "util/text.h"
#include "world/container_filters.h"
#include "world/docker_lookup.h"
#include "world/image_digests.h"
#include "world/orchestrator.h"

namespace pctl::sim {
namespace {

// Filters are parsed before anything is listed, so a malformed filter gets a 400 and no list.
// Without a true "all", only containers in the "running" state are listed. The endpoint's
// containers are walked from the back of the list. A container whose stack_id names a stack also
// gets Portainer's resource-control block.
void list_containers(DockerCall& d) {
  ContainerFilters filters;
  std::string error;
  if (!ContainerFilters::parse(d.call.query.value("filters"), filters, error)) {
    reply_docker_error(d.call.res, 400, error);
    return;
  }
  const bool all = docker_bool(d.call.query.value("all"));
  const std::int64_t now = unix_now();
  Json list = Json::array();
  // Docker lists the newest container first.
  for (auto it = d.endpoint.containers.rbegin(); it != d.endpoint.containers.rend(); ++it) {
    if (!all && it->state != "running") continue;
    if (!filters.accepts(*it)) continue;
    Json summary = container_summary_json(*it, now);
    // The resource is named "{endpoint_id}_{stack name}", so stack "web" on endpoint 2 gives
    // "2_web".
    if (const Stack* stack = d.model.stack(it->stack_id)) {
      summary["Portainer"] = {
          {"ResourceControl",
           resource_control_json(stack->resource_control_id,
                                 std::to_string(stack->endpoint_id) + "_" + stack->name, 6, true,
                                 Json::array())}};
    }
    // rfind at position 0 is a prefix test, so "portainer/portainer-ce:latest" is marked
    // IsPortainer, but "myrepo/portainer" is not.
    if (it->image.rfind("portainer/portainer", 0) == 0) summary["IsPortainer"] = true;
    list.push_back(std::move(summary));
  }
  reply_json(d.call.res, 200, list, false);
}

// Answers the 404 itself and returns null, so callers only return on null and must not reply
// again.
Container* container_or_404(DockerCall& d) {
  Container* container = find_container(d.endpoint, d.params[0]);
  if (container == nullptr)
    reply_docker_error(d.call.res, 404, "No such container: " + d.params[0]);
  return container;
}

void inspect_container(DockerCall& d) {
  if (Container* c = container_or_404(d)) {
    reply_json(d.call.res, 200, container_inspect_json(*c, unix_now()), false);
  }
}

// State changes: paused gives 409, running gives 304 Not Modified, and any other state becomes
// running with exit code 0 and a fresh state_since, answered with 204.
void start_container(DockerCall& d) {
  Container* c = container_or_404(d);
  if (c == nullptr) return;
  // A paused container is also running; Docker names the pause before the "already running".
  if (c->state == "paused") {
    reply_docker_error(d.call.res, 409, "cannot start a paused container, try unpause instead");
    return;
  }
  if (c->state == "running") {
    reply_empty(d.call.res, 304);
    return;
  }
  c->state = "running";
  c->exit_code = 0;
  c->state_since = unix_now();
  reply_empty(d.call.res, 204);
}

// Only running, paused and restarting containers are stopped; every other state, such as exited or
// created, gets 304 and stays as it is.
void stop_container(DockerCall& d) {
  Container* c = container_or_404(d);
  if (c == nullptr) return;
  if (c->state != "running" && c->state != "paused" && c->state != "restarting") {
    reply_empty(d.call.res, 304);
    return;
  }
  c->state = "exited";
  c->exit_code = 0;
  c->state_since = unix_now();
  // The task is gone for the orchestrator, which starts a new one in its slot.
  const std::string service_id = task_service_id(*c);
  if (!service_id.empty()) converge_later(d.model, d.endpoint.id, service_id);
  reply_empty(d.call.res, 204);
}

// No state check here: a found container becomes running whatever its state, paused and exited
// included, and it always gets 204.
void restart_container(DockerCall& d) {
  Container* c = container_or_404(d);
  if (c == nullptr) return;
  c->state = "running";
  c->exit_code = 0;
  c->state_since = unix_now();
  reply_empty(d.call.res, 204);
}

void list_services(DockerCall& d) {
  if (!swarm_available(d)) return;
  // Pointers are sorted instead of the services, so the answer is ordered by id whatever the
  // storage order, and nothing is copied.
  std::vector<const Service*> services;
  for (const Service& s : d.endpoint.services) services.push_back(&s);
  std::sort(services.begin(), services.end(),
            [](const Service* a, const Service* b) { return a->id < b->id; });
  Json list = Json::array();
  for (const Service* s : services) list.push_back(service_json(*s));
  reply_json(d.call.res, 200, list, false);
}

void inspect_service(DockerCall& d) {
  if (!swarm_available(d)) return;
  if (Service* s = find_service(d.endpoint, d.params[0])) {
    reply_json(d.call.res, 200, service_json(*s), false);
  } else {
    reply_docker_error(d.call.res, 404, "service " + d.params[0] + " not found");
  }
}

// Secrets come out in storage order; create_secret appends, so that is creation order.
void list_secrets(DockerCall& d) {
  if (!swarm_available(d)) return;
  Json list = Json::array();
  for (const Secret& s : d.endpoint.secrets) list.push_back(secret_json(s));
  reply_json(d.call.res, 200, list, false);
}

/// Docker's httputils.CheckForJSON: a body needs Content-Type application/json.
bool json_content_type(DockerCall& d) {
  // An absent header with an empty body passes. Parameters after ';' are dropped, case is ignored
  // and spaces are trimmed, so "Application/JSON; charset=utf-8" passes. An absent header with a
  // body, or "; charset=utf-8", leaves an empty media type and gets the "malformed" error.
  const std::string type = d.call.req.get_header_value("Content-Type");
  if (type.empty() && d.call.body.raw.empty()) return true;
  const std::string media = to_lower(type.substr(0, type.find(';')));
  std::string trimmed = media;
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  if (trimmed.empty()) {
    reply_docker_error(d.call.res, 400,
                       "malformed Content-Type header (" + type + "): mime: no media type");
    return false;
  }
  if (trimmed != "application/json") {
    reply_docker_error(
        d.call.res, 400,
        "unsupported Content-Type header (" + type + "): must be 'application/json'");
    return false;
  }
  return true;
}

// Allows at most 64 characters, where the first and last must be letters or digits. For example,
// "db-pass" and "a" are accepted, but "-db" and "db." are refused.
bool valid_secret_name(const std::string& name) {
  static const std::regex kName("^[a-zA-Z0-9]+(?:[a-zA-Z0-9-_.]*[a-zA-Z0-9])?$");
  return name.size() <= 64 && std::regex_match(name, kName);
}

// The checks run in this order: swarm, Content-Type, JSON decode, name, data size, duplicate name.
// Only then is the secret stored. An empty body leaves both name and data empty, so it ends at the
// name error.
void create_secret(DockerCall& d) {
  if (!swarm_available(d) || !json_content_type(d)) return;
  std::string name;
  std::string data;
  if (!d.call.body.raw.empty()) {
    GoDecoded decoded = go_decode(d.call.body.raw);
    if (!decoded.ok()) {
      reply_docker_error(d.call.res, 400,
                         decoded.error == "EOF" ? "invalid JSON: got EOF while reading request body"
                                                : "invalid JSON: " + decoded.error);
      return;
    }
    // Type mismatches in the spec come through error(). Data is checked separately because Go
    // decodes a []byte field from a base64 string. A null or missing Data leaves data empty, which
    // the size check then refuses.
    GoStruct secret_spec(decoded.value, "swarm.SecretSpec");
    name = secret_spec.string("Name");
    std::string error = secret_spec.error();
    const Json* encoded = secret_spec.find("Data");
    if (error.empty() && encoded != nullptr && !encoded->is_null()) {
      if (!encoded->is_string()) {
        error = "json: cannot unmarshal " + std::string(go_json_kind(*encoded)) +
                " into Go struct field SecretSpec.Data of type []uint8";
      } else {
        decode_base64(encoded->get<std::string>(), data, error);
      }
    }
    if (!error.empty()) {
      reply_docker_error(d.call.res, 400, "invalid JSON: " + error);
      return;
    }
  }
  if (!valid_secret_name(name)) {
    reply_docker_error(d.call.res, 400,
                       "rpc error: code = InvalidArgument desc = invalid name, only 64 "
                       "[a-zA-Z0-9-_.] characters allowed, and the start and end character must "
                       "be [a-zA-Z0-9]");
    return;
  }
  // The limit applies to the decoded bytes: 500 * 1024 = 512000, so 1 to 511999 bytes are accepted
  // and exactly 512000 is refused.
  if (data.empty() || data.size() >= 500 * 1024) {
    reply_docker_error(d.call.res, 400,
                       "rpc error: code = InvalidArgument desc = secret data must be larger than "
                       "0 and less than 512000 bytes");
    return;
  }
  // Names are compared exactly, with no case folding, within this endpoint only.
  for (const Secret& s : d.endpoint.secrets) {
    if (s.name == name) {
      reply_docker_error(
          d.call.res, 409,
          "rpc error: code = AlreadyExists desc = secret " + name + " already exists");
      return;
    }
  }
  // Only the size of the data is kept, never its bytes.
  Secret secret;
  secret.id = d.model.ids.swarm_id();
  secret.name = name;
  secret.created = unix_now();
  secret.data_size = data.size();
  d.endpoint.secrets.push_back(secret);
  // Portainer answers 200 (Docker's 201 rewritten) and adds the resource control it made.
  const Json access = Json::array({{{"UserId", d.key.user_id}, {"AccessLevel", 1}}});
  reply_portainer_json(
      d.call.res, 200,
      {{"ID", secret.id},
       {"Portainer",
        {{"ResourceControl", resource_control_json(d.model.next_resource_control_id++, secret.id, 5,
                                                   false, access)}}}});
}

/// The engine asks the registry for the reference's manifest: its digest, or the registry's
/// refusal as the engine relays it.
void distribution(DockerCall& d) {
  // The repository is validated first. An empty repository or one with any uppercase letter gets
  // 400 before a digest or the registry is looked at.
  const std::string& reference = d.params[0];
  const std::string repository = repository_of(reference);
  if (repository.empty() || std::any_of(repository.begin(), repository.end(),
                                        [](char c) { return c >= 'A' && c <= 'Z'; })) {
    reply_docker_error(d.call.res, 400,
                       repository.empty()
                           ? "invalid reference format"
                           : "invalid reference format: repository name must be lowercase");
    return;
  }
  // A reference pinned by digest is answered with that digest without consulting reference_status.
  // For example, "alpine@sha256:abc" gives "sha256:abc". Otherwise, a registry failure gives 401,
  // an unknown reference gives 404, and any other status gives registry_digest's value.
  const std::size_t at = reference.find('@');
  std::string digest;
  if (at != std::string::npos) {
    digest = reference.substr(at + 1);
  } else {
    const ImageStatus status = reference_status(d.model, reference);
    if (status == ImageStatus::kRegistryFailure) {
      reply_docker_error(d.call.res, 401, "unauthorized: authentication required");
      return;
    }
    if (status == ImageStatus::kUnknownToRegistry) {
      reply_docker_error(d.call.res, 404, "manifest unknown: manifest unknown");
      return;
    }
    digest = registry_digest(reference);
  }
  reply_json(d.call.res, 200,
             {{"Descriptor",
               {{"mediaType", "application/vnd.docker.distribution.manifest.v2+json"},
                {"digest", digest},
                {"size", 527}}},
              {"Platforms", Json::array({{{"architecture", "amd64"}, {"os", "linux"}}})}},
             false);
}

// Only the body and its type are set here; no status is chosen.
void ping(DockerCall& d) { d.call.res.set_content("OK", "text/plain; charset=utf-8"); }

// Version comes from the endpoint; the API versions, OS and architecture are fixed.
void version(DockerCall& d) {
  reply_json(d.call.res, 200,
             {{"Version", d.endpoint.docker_version},
              {"ApiVersion", "1.47"},
              {"MinAPIVersion", "1.24"},
              {"Os", "linux"},
              {"Arch", "amd64"}},
             false);
}

void info(DockerCall& d) { reply_json(d.call.res, 200, info_json(d.endpoint), false); }

// The pattern must match the whole path after the version prefix. Its capture groups become
// DockerCall::params, in order.
struct DockerRoute {
  const char* method;
  std::regex pattern;
  void (*handler)(DockerCall&);
};

const std::vector<DockerRoute>& docker_routes() {
  // Routes are tried in order and the first method-and-path match wins. Because [^/] excludes
  // slashes, "/services/x/update" cannot match "/services/([^/]+)". Images and distribution use
  // (.+) so that names with slashes fit, for example "/images/library/nginx/json" captures
  // "library/nginx".
  static const std::vector<DockerRoute> routes = {
      {"GET", std::regex("/_ping"), ping},
      {"GET", std::regex("/version"), version},
      {"GET", std::regex("/info"), info},
      {"GET", std::regex("/containers/json"), list_containers},
      {"GET", std::regex("/containers/([^/]+)/json"), inspect_container},
      {"POST", std::regex("/containers/([^/]+)/start"), start_container},
      {"POST", std::regex("/containers/([^/]+)/stop"), stop_container},
      {"POST", std::regex("/containers/([^/]+)/restart"), restart_container},
      {"GET", std::regex("/services"), list_services},
      {"GET", std::regex("/services/([^/]+)"), inspect_service},
      {"POST", std::regex("/services/([^/]+)/update"), update_service},
      {"GET", std::regex("/tasks"), list_tasks},
      {"GET", std::regex("/images/(.+)/json"), inspect_image},
      {"POST", std::regex("/images/(.+)/tag"), tag_image_route},
      {"GET", std::regex("/secrets"), list_secrets},
      {"GET", std::regex("/distribution/(.+)/json"), distribution},
      {"POST", std::regex("/secrets/create"), create_secret},
  };
  return routes;
}

/// True when the request's path, as sent, holds a percent-encoded "/" or "\\": Portainer's
/// proxy refuses such a path.
bool encoded_separator(const Call& call) {
  // The query is cut off and the rest lowercased, so %2F and %2f are both caught. The raw target
  // is used because the decoded path would no longer show the encoding. For example,
  // ".../docker/images/a%2Fb/json" is refused.
  std::string target = call.req.target.substr(0, call.req.target.find('?'));
  std::transform(target.begin(), target.end(), target.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return target.find("%2f") != std::string::npos || target.find("%5c") != std::string::npos;
}

void refuse_encoded_separator(Call& call) {
  reply_portainer_error(call.res, 403, "Forbidden",
                        "the request path holds a percent-encoded separator");
}

// As in engine_or_model, a null endpoint is taken as already answered, so nothing more is sent.
// The separator check comes before the status check, so an encoded separator gets 403 even on an
// unreachable endpoint.
void proxy(Call& call, Model& model, const ApiKey& key) {
  Endpoint* endpoint = endpoint_from_route(call, model, key, call.params[0]);
  if (endpoint == nullptr) return;
  if (encoded_separator(call)) {
    refuse_encoded_separator(call);
    return;
  }
  if (endpoint->status != 1) {
    // Go's reverse proxy when the agent cannot be reached: 502 with nothing in the body.
    reply_empty(call.res, 502);
    return;
  }
  // The prefix needs a digit after "v", so "/v1.47/containers/json" becomes "/containers/json",
  // while "/version" is left as it is.
  static const std::regex kVersion("/v[0-9]+(\\.[0-9]+)*(/.*)");
  // This is the "(/.*|)" capture, which may be empty; an empty path matches no route and ends in
  // "page not found".
  std::string path = call.params[1];
  std::smatch versioned;
  if (std::regex_match(path, versioned, kVersion)) path = versioned[2].str();
  // HEAD is matched as GET, so HEAD /_ping reaches ping.
  const std::string method = call.req.method == "HEAD" ? "GET" : call.req.method;
  for (const DockerRoute& route : docker_routes()) {
    std::smatch match;
    if (route.method != method || !std::regex_match(path, match, route.pattern)) continue;
    DockerCall d{call, model, key, *endpoint, {}};
    for (std::size_t i = 1; i < match.size(); ++i) d.params.push_back(match[i].str());
    route.handler(d);
    return;
  }
  // This is reached when no route matches both the method and the path, for example POST
  // /containers/json.
  reply_docker_error(call.res, 404, "page not found");
}

/// For an endpoint with a real engine behind it, the request goes to that engine once the key
/// and the endpoint are checked; the engine is asked outside the state's lock.
RouteHandler engine_or_model(SimState& state, const EnginesByEndpoint& engines,
                             RouteHandler model_handler) {
  // The lambda holds state and engines by reference, so both must outlive the router. Inside the
  // read lock it only decides. The forwarding to a real engine happens after the lock is released,
  // through the map entry found under it. An endpoint with no engine falls through with answered
  // false, so model_handler runs and does its own authentication and locking.
  return [&state, &engines, model_handler = std::move(model_handler)](Call& call) {
    const EngineClient* engine = nullptr;
    int user_id = 0;
    bool answered = false;
    state.reading([&](Model& model) {
      std::optional<ApiKey> key = authenticate(call, model);
      Endpoint* endpoint = key ? endpoint_from_route(call, model, *key, call.params[0]) : nullptr;
      if (endpoint == nullptr) {
        answered = true;
        return;
      }
      auto found = engines.find(endpoint->name);
      // Endpoints are matched to engines by name, not by id.
      if (found == engines.end()) return;
      if (encoded_separator(call)) {
        refuse_encoded_separator(call);
        answered = true;
        return;
      }
      if (endpoint->status != 1) {
        reply_empty(call.res, 502);
        answered = true;
        return;
      }
      engine = &found->second;
      // The user id is copied out because the key is no longer valid once the lock is released.
      user_id = key->user_id;
    });
    // Only secret creation gets the state and the user id; every other call is passed to the
    // engine as it is.
    if (engine != nullptr && is_secret_creation(call.req.method, call.req.path)) {
      forward_secret_creation(call, *engine, state, user_id);
    } else if (engine != nullptr) {
      forward_to_engine(call, *engine);
    } else if (!answered) {
      model_handler(call);
    }
  };
}

}  // namespace

// swarm_refusal gives a message for a node that cannot serve Swarm calls, or null; any message is
// sent as a 503.
bool swarm_available(DockerCall& d) {
  if (const char* refusal = swarm_refusal(d.endpoint)) {
    reply_docker_error(d.call.res, 503, refusal);
    return false;
  }
  return true;
}

void add_docker_proxy_routes(Router& router, SimState& state, const EnginesByEndpoint& engines) {
  // The first group is the endpoint id and the second is the Docker path, which may be empty.
  const std::string pattern = "/api/endpoints/([^/]+)/docker(/.*|)";
  // With no engines configured, the model handler is registered as it is, with no per-request
  // engine lookup.
  auto backed = [&](RouteHandler model_handler) {
    return engines.empty() ? model_handler
                           : engine_or_model(state, engines, std::move(model_handler));
  };
  // Every Docker read only looks at the model, so reads of many endpoints are answered at once.
  router.add("GET", pattern, backed(authed_read(state, proxy)));
  // No Docker route uses PUT, so a modelled PUT always ends in "page not found".
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    router.add(method, pattern, backed(authed(state, proxy)));
  }
}

}  // namespace pctl::sim
