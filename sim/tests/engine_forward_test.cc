// An endpoint given to --engine: its Docker proxy goes to that engine, the others stay modelled.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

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
  EXPECT_EQ(harness.get("/api/endpoints/2/docker/containers/json", "").status, 401);
  EXPECT_EQ(harness.get("/api/endpoints/2/docker/containers/json", kDeletedUserKey).status, 401);
  EXPECT_EQ(harness.get("/api/endpoints/9/docker/containers/json").status, 404);
  const Reply modelled = harness.get("/api/endpoints/1/docker/containers/json?all=1");
  EXPECT_EQ(modelled.status, 200);
  EXPECT_FALSE(modelled.json().empty());
}

}  // namespace
}  // namespace pctl::sim::testing
