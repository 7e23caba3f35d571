// A Swarm service's UpdateStatus after a force update, its tasks, and Docker's
// rollback=previous.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Three services on one Swarm manager, each reacting differently after an update. web becomes
// healthy after 0.2 seconds, and api becomes unhealthy after 0.2 seconds. db exits and ends in
// rollback_completed with a given message.
std::string swarm_fixture() {
  return R"({
  "portainer": {"api_keys": [{"key": "ptz_qE45UPyqDLVih12niZKxeR0sVVqljA2elTQrbcIbKDV="}]},
  "images": {"app/web:1": "outdated", "app/api:1": "outdated"},
  "endpoints": [{"id": 1, "name": "manager", "swarm": {"cluster_id": "clusterid0000000000000001"}}],
  "stacks": [{"id": 1, "name": "shop", "endpoint": 1, "type": "swarm", "services": [
    {"name": "web", "image": "app/web:1", "service_id": "svcweb0000000000000000001", "healthcheck": true,
     "after_update": {"becomes": "healthy", "seconds": 0.2}},
    {"name": "api", "image": "app/api:1", "service_id": "svcapi0000000000000000001", "healthcheck": true,
     "after_update": {"becomes": "unhealthy", "seconds": 0.2}},
    {"name": "db", "image": "postgres:16", "service_id": "svcdb00000000000000000001",
     "after_update": {"becomes": "exits", "update_state": "rollback_completed",
                      "update_message": "rollback completed"}}]}]})";
}

class ServiceRollbackTest : public ::testing::Test {
 protected:
  Json service(const std::string& id) {
    return sim_.get("/api/endpoints/1/docker/services/" + id).json();
  }
  std::string update_state(const std::string& id) {
    const Json s = service(id);
    // An empty string means the service has no UpdateStatus, which is the case before any update.
    return s.contains("UpdateStatus") ? s["UpdateStatus"]["State"] : "";
  }
  Reply force_update(const std::string& id) {
    // The body uses the capitalised keys ServiceID and PullImage.
    return sim_.put("/api/endpoints/1/forceupdateservice",
                    Json{{"ServiceID", id}, {"PullImage", true}}.dump());
  }
  Json tasks(const std::string& id) {
    // The filters value is JSON such as {"service":["svcweb0000000000000000001"]}, query-encoded.
    return sim_
        .get("/api/endpoints/1/docker/tasks?filters=" +
             httplib::detail::encode_query_param(Json{{"service", {id}}}.dump()))
        .json();
  }
  /// The rollback with the service's spec as its body, as Docker's client sends it (the engine
  /// refuses an empty body even though a rollback ignores it).
  Reply rollback(const std::string& id, const std::string& version, bool with_spec = true) {
    // The version must be the service's current Version.Index. with_spec false sends an empty body
    // to exercise the EOF refusal.
    return sim_.post("/api/endpoints/1/docker/services/" + id + "/update?version=" + version +
                         "&rollback=previous",
                     with_spec ? service(id)["Spec"].dump() : "");
  }

  // Built from swarm_fixture instead of the default fixture.
  SimHarness sim_{swarm_fixture()};
};

TEST_F(ServiceRollbackTest, AForceUpdateEndsAsItsTasksBehave) {
  const struct {
    std::string id;
    std::string final_state;
    std::string message_start;
    std::string task_state;  // of the newest task at the end
  } cases[] = {
      {"svcweb0000000000000000001", "completed", "update completed", "running"},
      {"svcapi0000000000000000001", "paused",
       "update paused due to failure or early termination of task ", "failed"},
      {"svcdb00000000000000000001", "rollback_completed", "rollback completed", ""},
  };
  // All three updates start before any is awaited, so their after-update timers run side by side.
  for (const auto& c : cases) {
    EXPECT_FALSE(service(c.id).contains("UpdateStatus")) << c.id << ": never updated";
    const int version = service(c.id)["Version"]["Index"];
    ASSERT_EQ(force_update(c.id).status, 200) << c.id;
    const Json updating = service(c.id);
    EXPECT_EQ(updating["UpdateStatus"]["State"], "updating") << c.id;
    EXPECT_GT(updating["Version"]["Index"].get<int>(), version) << c.id;
    // PreviousSpec appears with the update, and RollbackPreviousPutsThePreviousSpecBack later
    // restores it.
    EXPECT_TRUE(updating.contains("PreviousSpec")) << c.id;
  }
  for (const auto& c : cases) {
    // eventually retries the check. On failure, the message shows the state the service was left
    // in.
    ASSERT_TRUE(eventually([&] { return update_state(c.id) == c.final_state; }))
        << c.id << " stayed " << update_state(c.id);
    const std::string message = service(c.id)["UpdateStatus"]["Message"];
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    // db's case has no task state, so its tasks are not checked.
    if (c.task_state.empty()) continue;
    const Json list = tasks(c.id);
    ASSERT_FALSE(list.empty()) << c.id;
    // Tasks are expected newest first, so index 0 holds the task created by the update.
    const Json& newest = list[0];
    EXPECT_EQ(newest["DesiredState"], "running");
    EXPECT_EQ(newest["Status"]["State"], c.task_state) << c.id;
    if (c.task_state == "failed") {
      EXPECT_EQ(newest["Status"]["Err"], "unhealthy container");
      // For a paused update, the message is the fixed text followed by the failing task's ID.
      EXPECT_EQ(message, c.message_start + newest["ID"].get<std::string>());
    }
  }
  // The task list filters by service: the others' tasks are left out.
  for (const Json& task : tasks("svcweb0000000000000000001")) {
    // Every task returned for web must belong to web, so the filter leaves out api and db tasks.
    EXPECT_EQ(task["ServiceID"], "svcweb0000000000000000001");
  }
}

TEST_F(ServiceRollbackTest, RollbackPreviousPutsThePreviousSpecBack) {
  const std::string id = "svcapi0000000000000000001";
  const std::string old_image = service(id)["Spec"]["TaskTemplate"]["ContainerSpec"]["Image"];
  ASSERT_EQ(force_update(id).status, 200);
  ASSERT_TRUE(eventually([&] { return update_state(id) == "paused"; }));
  const Json paused = service(id);
  EXPECT_NE(paused["Spec"]["TaskTemplate"]["ContainerSpec"]["Image"], old_image);
  EXPECT_EQ(paused["PreviousSpec"]["TaskTemplate"]["ContainerSpec"]["Image"], old_image);

  const std::string version = std::to_string(paused["Version"]["Index"].get<int>());
  // The rollback is tried in stages. Version index minus one gives 500 "update out of sequence",
  // and an empty version gives 400. A missing body gives the EOF message. Only then is the
  // matching version sent.
  const Reply stale = rollback(id, std::to_string(paused["Version"]["Index"].get<int>() - 1));
  EXPECT_EQ(stale.status, 500);
  EXPECT_EQ(stale.json()["message"], "rpc error: code = Unknown desc = update out of sequence");
  EXPECT_EQ(rollback(id, "").status, 400);
  EXPECT_EQ(rollback(id, version, false).json()["message"], "got EOF while reading request body");

  const Reply rolled = rollback(id, version);
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.json(), (Json{{"Warnings", nullptr}}));
  const Json started = service(id);
  // The rollback is visible at once: the state is rollback_started and the spec already holds the
  // old image. Completion and the new running task come later.
  EXPECT_EQ(started["UpdateStatus"]["State"], "rollback_started");
  EXPECT_EQ(started["Spec"]["TaskTemplate"]["ContainerSpec"]["Image"], old_image);
  ASSERT_TRUE(eventually([&] { return update_state(id) == "rollback_completed"; }));
  ASSERT_TRUE(eventually([&] { return tasks(id)[0]["Status"]["State"] == "running"; }));
  EXPECT_EQ(tasks(id)[0]["Spec"]["ContainerSpec"]["Image"], old_image);
}

TEST_F(ServiceRollbackTest, AServiceNeverUpdatedHasNothingToRollBackTo) {
  // web has no PreviousSpec because it was never updated in this test, so rollback is refused with
  // 400 FailedPrecondition.
  const Reply refused = rollback("svcweb0000000000000000001", "1");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["message"],
            "rpc error: code = FailedPrecondition desc = service svcweb0000000000000000001 does "
            "not have a previous spec");
  // A filter key the task listing does not know gives 400.
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/tasks?filters={\"nope\":[\"x\"]}").status, 400);
}

}  // namespace
}  // namespace pctl::sim::testing
