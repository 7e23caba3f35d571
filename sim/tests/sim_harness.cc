/*
 * Builds the test fixture, reads replies and drives a running simulator over HTTP. The SimHarness
 * constructor parses the fixture text, builds the Simulator and starts it before returning, so
 * each listener's base URL is known by the time a client is made. Every request() makes a fresh
 * httplib client for one listener and trusts the certificate authority set by trust(), if any.
 * get, post, put and del all go to the Portainer listener and attach the API key header, while
 * request() can reach any listener with any headers.
 */
#include "sim_harness.h"

#include "fixture/fixture.h"

namespace pctl::sim::testing {

// Tests parse this text and edit it before passing it to SimHarness, for example adding
// git_repositories or down_endpoint_stack_status. The Vault secret portainer/token holds the same
// string as kAdminKey.
std::string test_fixture_text() {
  return R"({
  "seed": 7,
  "portainer": {"api_keys": [
    {"key": "ptz_qE45UPyqDLVih12niZKxeR0sVVqljA2elTQrbcIbKDV=", "user": "admin"},
    {"key": "ptr_bGltaXRlZC10ZXN0LWtleS1wb3J0YWluZXItMDAwMDI=", "user": "alice", "user_id": 2,
     "admin": false, "endpoints": [2]},
    {"key": "ptr_ZGVsZXRlZC11c2VyLWtleS1wb3J0YWluZXItMDAwMDM=", "user": "bob", "user_deleted": true}
  ]},
  "images": {"app/outdated:1": "outdated", "app/private:1": "registry_failure",
             "app/local:1": "skipped"},
  "catalogue": {"wiki": [{"name": "wiki", "image": "app/wiki:2"}, {"name": "db", "image": "postgres:16"}]},
  "endpoints": [
    {"id": 1, "name": "manager", "swarm": {"cluster_id": "clusterid0000000000000001"}},
    {"id": 2, "name": "plain", "containers": [
      {"name": "lonely", "image": "alpine:3.20", "state": "exited", "exit_code": 137},
      {"name": "sidecar", "image": "app/local:1"}]},
    {"id": 3, "name": "down", "status": 2},
    {"id": 4, "name": "worker", "swarm": {"cluster_id": "clusterid0000000000000001", "role": "worker"}}
  ],
  "stacks": [
    {"id": 1, "name": "web", "endpoint": 1, "type": "swarm",
     "git": {"url": "https://git.example/home/docker-compose.git", "username": "bot"},
     "auto_update": {"webhook": "11111111-1111-4111-8111-111111111111", "force_pull_image": true},
     "services": [{"name": "app", "image": "app/outdated:1", "service_id": "svcwebapp0000000000000001"},
                  {"name": "cache", "image": "redis:7", "replicas": 2}]},
    {"id": 2, "name": "blog", "endpoint": 2, "webhook": "22222222-2222-4222-8222-222222222222",
     "env": [{"name": "TZ", "value": "UTC"}],
     "services": [{"name": "app", "image": "app/outdated:1",
                   "container_id": "b10ca0000000000000000000000000000000000000000000000000000000001a"},
                  {"name": "db", "image": "postgres:16"}]},
    {"id": 3, "name": "notes", "endpoint": 2, "status": 2,
     "services": [{"name": "notes", "image": "app/notes:1"}]},
    {"id": 4, "name": "private", "endpoint": 2,
     "services": [{"name": "app", "image": "app/private:1"}]},
    {"id": 5, "name": "old", "endpoint": 3, "services": [{"name": "app", "image": "app/old:1"}]}
  ],
  "vault": {
    "tokens": [{"token": "root-token"}, {"token": "no-read-token", "display_name": "token",
                "policies": ["default"], "can_read": false},
               {"token": "admin-namespace-token", "namespace": "admin"}],
    "secrets": {"portainer/token": {"value": "ptz_qE45UPyqDLVih12niZKxeR0sVVqljA2elTQrbcIbKDV="}}
  },
  "gotify": {"applications": [{"id": 7, "name": "tests", "token": "Atest-token-001",
                               "default_priority": 4}]}
})";
}

// Parses the body again on each call and throws nlohmann's parse error on a body that is not JSON.
// That includes the empty body of a 204 answer or of a failed request.
nlohmann::ordered_json Reply::json() const { return nlohmann::ordered_json::parse(body); }

// A missing header gives an empty string, which reads the same as a header present with an empty
// value. With repeated names, find returns one of them.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// The fixture is parsed before the simulator is constructed, and start() runs here so that
// client() can ask a listener for its base URL right away.
SimHarness::SimHarness(const std::string& fixture_text, SimulatorOptions options) {
  sim_ = std::make_unique<Simulator>(parse_fixture_text(fixture_text), options);
  sim_->start();
}

std::unique_ptr<httplib::Client> SimHarness::client(ListenerKind listener,
                                                    const std::string& ca_file) {
  // The URL comes from the started listener, so it carries whatever free port the simulator got.
  auto client = std::make_unique<httplib::Client>(sim_->listener(listener).base_url());
  // Server certificate verification is switched on only when a CA file is given. Without one,
  // httplib's default behaviour applies.
  if (!ca_file.empty()) {
    client->set_ca_cert_path(ca_file.c_str());
    client->enable_server_certificate_verification(true);
  }
  // Bounded timeouts of 5 seconds to connect and 10 seconds to read make a stuck simulator fail
  // the test instead of hanging it.
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

Reply SimHarness::request(ListenerKind listener, const std::string& method, const std::string& path,
                          const std::string& body, const std::string& content_type,
                          const httplib::Headers& headers) {
  // Each call gets its own client, so no connection is reused between requests, and the CA set by
  // trust() applies to every listener.
  auto cli = client(listener, ca_file_);
  // Any method string other than GET, POST, PUT or PATCH is sent as DELETE.
  auto send = [&]() -> httplib::Result {
    if (method == "GET") return cli->Get(path, headers);
    if (method == "POST") return cli->Post(path, headers, body, content_type);
    if (method == "PUT") return cli->Put(path, headers, body, content_type);
    if (method == "PATCH") return cli->Patch(path, headers, body, content_type);
    return cli->Delete(path, headers, body, content_type);
  };
  httplib::Result result = send();
  Reply reply;
  // When no answer came, status stays at -1, the body and headers stay empty, and error holds
  // httplib's text for the failure.
  if (!result) {
    reply.error = httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  return reply;
}

namespace {

// An empty key sends no header at all, so passing "" as the key makes an unauthenticated request.
httplib::Headers key_header(const std::string& key) {
  if (key.empty()) return {};
  return {{"X-API-Key", key}};
}

}  // namespace

Reply SimHarness::get(const std::string& path, const std::string& key) {
  return request(ListenerKind::kPortainer, "GET", path, "", "", key_header(key));
}

Reply SimHarness::post(const std::string& path, const std::string& body,
                       const std::string& content_type, const std::string& key) {
  return request(ListenerKind::kPortainer, "POST", path, body, content_type, key_header(key));
}

// PUT always sends its body as application/json.
Reply SimHarness::put(const std::string& path, const std::string& body, const std::string& key) {
  return request(ListenerKind::kPortainer, "PUT", path, body, "application/json", key_header(key));
}

Reply SimHarness::del(const std::string& path, const std::string& key) {
  return request(ListenerKind::kPortainer, "DELETE", path, "", "", key_header(key));
}

// all=1 also lists stopped and exited containers, not only running ones.
nlohmann::ordered_json SimHarness::containers(int endpoint) {
  return get("/api/endpoints/" + std::to_string(endpoint) + "/docker/containers/json?all=1").json();
}

}  // namespace pctl::sim::testing
