// An endpoint given to --engine: its Docker proxy goes to that engine, the others stay modelled.
#include <gtest/gtest.h>

#include "bridge/engine_secret_create.h"
#include "server/reply.h"
#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

// Puts the endpoint named plain (endpoint 2 in these tests) behind a socket path that does not
// exist, so every forward fails to connect.
SimulatorOptions engine_behind_plain() {
  SimulatorOptions options;
  options.engines = {{"plain", "/nonexistent/portainer-sim-test/docker.sock"}};
  return options;
}

TEST(EngineForwardTest, AnEngineThatCannotBeReachedGetsTheProxysBadGateway) {
  SimHarness harness(test_fixture_text(), engine_behind_plain());
  const Reply reply = harness.get("/api/endpoints/2/docker/containers/json");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, "");
}

TEST(EngineForwardTest, KeysAndOtherEndpointsStayTheSimulators) {
  SimHarness harness(test_fixture_text(), engine_behind_plain());
  // Keys are checked before forwarding: no key or a deleted user's key gives 401, not 502.
  EXPECT_EQ(harness.get("/api/endpoints/2/docker/containers/json", "").status, 401);
  EXPECT_EQ(harness.get("/api/endpoints/2/docker/containers/json", kDeletedUserKey).status, 401);
  // An unknown endpoint is a 404, and endpoint 1, with no engine, is still answered by the model.
  EXPECT_EQ(harness.get("/api/endpoints/9/docker/containers/json").status, 404);
  const Reply modelled = harness.get("/api/endpoints/1/docker/containers/json?all=1");
  EXPECT_EQ(modelled.status, 200);
  EXPECT_FALSE(modelled.json().empty());
}

// Portainer rewrites the engine's 201 {"ID"} of a secret creation into 200 with the resource
// control it made; the engine-backed route must answer what the model answers.
TEST(EngineForwardTest, ASecretTheEngineCreatedIsAnsweredAsPortainerDoes) {
  // Only a POST to secrets/create, with or without a version prefix, is rewritten.
  const struct {
    const char* method;
    const char* path;
    bool rewritten;
  } routes[] = {
      {"POST", "/api/endpoints/2/docker/secrets/create", true},
      {"POST", "/api/endpoints/2/docker/v1.41/secrets/create", true},
      {"GET", "/api/endpoints/2/docker/secrets/create", false},
      {"POST", "/api/endpoints/2/docker/secrets/create/x", false},
      {"POST", "/api/endpoints/2/docker/configs/create", false},
  };
  for (const auto& route : routes) {
    EXPECT_EQ(is_secret_creation(route.method, route.path), route.rewritten) << route.path;
  }

  // An id comes only from a 201 whose JSON has "ID"; a 409, text that is not JSON, or "Id" spelled
  // otherwise give none.
  const struct {
    EngineAnswer answer;
    std::optional<std::string> id;
  } answers[] = {
      {{201, "application/json", "{\"ID\":\"k2tq0yc6v8h1\"}\n", ""}, "k2tq0yc6v8h1"},
      {{409, "application/json", "{\"message\":\"rpc error: already exists\"}\n", ""}, {}},
      {{201, "application/json", "not json", ""}, {}},
      {{201, "application/json", "{\"Id\":\"k2tq0yc6v8h1\"}", ""}, {}},
  };
  for (const auto& a : answers) EXPECT_EQ(created_secret_id(a.answer), a.id) << a.answer.body;

  // A default harness with no engine gives the modelled answer to compare with.
  SimHarness harness;
  const Reply modelled =
      harness.post("/api/endpoints/1/docker/secrets/create", R"({"Name":"n","Data":"c2VjcmV0"})");
  ASSERT_EQ(modelled.status, 200) << modelled.body;
  const nlohmann::ordered_json body = modelled.json();
  // Built from the modelled secret's ID and resource control Id, the rewritten answer must be the
  // modelled body with a trailing newline.
  const nlohmann::ordered_json rewritten = secret_creation_answer(
      body["ID"].get<std::string>(), body["Portainer"]["ResourceControl"]["Id"].get<int>(), 1);
  EXPECT_EQ(go_json_text(rewritten), modelled.body + "\n");
}

}  // namespace
}  // namespace pctl::sim::testing
