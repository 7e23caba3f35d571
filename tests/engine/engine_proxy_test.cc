// portainer-sim --engine passes vm01's Docker proxy requests to the real engine and its answers
// back unchanged; the key check stays the simulator's.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.h"

namespace pctl::testing {
namespace {

/// |body| as it was sent, but for what the test image's health check (every second) changes
/// between two requests of a container's inspect: its health log and the ids of its execs.
std::string without_health_check_runs(const std::string& body) {
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object() || !document.contains("State")) return body;
  if (document["State"].is_object() && document["State"].contains("Health")) {
    document["State"]["Health"]["Log"] = nullptr;
    document["State"]["Health"]["FailingStreak"] = nullptr;
  }
  document["ExecIDs"] = nullptr;
  return document.dump();
}

constexpr const char* kDemoAdminKey = "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE=";

class EngineProxyTest : public EngineProductTest {
 protected:
  httplib::Result through_simulator(const std::string& method, const std::string& target,
                                    const std::string& body, bool with_key = true) {
    const std::string url = sim().portainer_url();  // http://127.0.0.1:PORT/api
    httplib::Client client(url.substr(0, url.size() - std::string("/api").size()));
    httplib::Headers headers;
    if (with_key) headers.emplace("X-API-Key", kDemoAdminKey);
    const std::string path = "/api/endpoints/2/docker" + target;
    if (method == "GET") return client.Get(path.c_str(), headers);
    return client.Post(path.c_str(), headers, body, body.empty() ? "" : "application/json");
  }
};

TEST_F(EngineProxyTest, AnswersComeBackAsTheEngineGaveThem) {
  const struct {
    const char* method;
    const char* target;
    const char* body;
    int status;
  } cases[] = {
      {"GET", "/_ping", "", 200},
      {"GET", "/v1.41/containers/pihole-pihole-1/json", "", 200},
      {"GET", "/containers/no-such/json", "", 404},
      {"POST", "/containers/pihole-pihole-1/start", "", 304},
      // The body and its Content-Type reach the engine, which refuses the name in it.
      {"POST", "/secrets/create", R"({"Name":"bad name!","Data":"c2VjcmV0"})", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const sim::EngineAnswer direct = engine_call(c.method, c.target, c.body);
    const httplib::Result proxied = through_simulator(c.method, c.target, c.body);
    ASSERT_TRUE(proxied);
    EXPECT_EQ(direct.status, c.status) << direct.body;
    EXPECT_EQ(proxied->status, direct.status);
    EXPECT_EQ(proxied->get_header_value("Content-Type"), direct.content_type);
    if (direct.body.find("\"Health\"") == std::string::npos) {
      EXPECT_EQ(proxied->body, direct.body);
    } else {
      EXPECT_EQ(without_health_check_runs(proxied->body), without_health_check_runs(direct.body));
    }
  }
}

TEST_F(EngineProxyTest, TheQueryReachesTheEngineAsSent) {
  const std::string filters =
      "/containers/json?all=1&filters=%7B%22label%22%3A%20%5B%22com.docker.compose.project%"
      "3Dnginx%22%5D%7D";
  const httplib::Result proxied = through_simulator("GET", filters, "");
  ASSERT_TRUE(proxied);
  ASSERT_EQ(proxied->status, 200) << proxied->body;
  std::vector<std::string> names;
  for (const auto& container : nlohmann::json::parse(proxied->body)) {
    names.push_back(container["Names"][0].get<std::string>());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/nginx-proxy-1", "/nginx-web-1"}));
}

TEST_F(EngineProxyTest, RequestsWithoutAKeyStopAtTheSimulator) {
  const httplib::Result refused =
      through_simulator("POST", "/containers/pihole-pihole-1/stop", "", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(engine_container_states().at("pihole-pihole-1"), "running");
}

}  // namespace
}  // namespace pctl::testing
