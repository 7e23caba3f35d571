/*
 * Checks the watch that follows a Swarm service update. It covers task_lines, which condenses a
 * service's tasks into one line per slot, and update_service_action with --update and --wait on
 * gitea_server (s4). The fixture queues the image-status answer, a first look at the service and
 * the force-update PUT. Each test then queues further looks, met one per poll, whose UpdateStatus
 * the watch follows until it completes, pauses or is rolled back. Failures print Docker's message
 * and the task lines to stderr, and each run checks its Gotify summary through gotify_messages.
 */
#include "portainer/maintenance/service_watch.h"

#include <gtest/gtest.h>

#include "frontend/maintenance_actions.h"
#include "maintenance_fixture.h"
#include "run/exit.h"

namespace pctl {
namespace {

using testing::kErr;
using testing::kGotifyUrl;
using testing::kOk;

/// A service record shaped as Docker's, with its rollout's UpdateStatus when |state| is given.
std::string service_answer(long version, const std::string& state = "",
                           const std::string& started = "", const std::string& message = "") {
  // The Version.Index given here is the version the rollback request sends back, as the rollback
  // test shows.
  Json service = {{"ID", "s4"},
                  {"Version", {{"Index", version}}},
                  {"Spec",
                   {{"Name", "gitea_server"},
                    {"TaskTemplate", {{"ContainerSpec", {{"Image", "gitea/gitea:1.21"}}}}}}}};
  if (!state.empty()) {
    service["UpdateStatus"] = {{"State", state}, {"StartedAt", started}, {"Message", message}};
  }
  return compact_json(service);
}

// t2 and t3 share slot 1 and only the later-created t3 is shown; t4 has no Slot and is named by
// the first 12 characters of its NodeID; Err follows the state after a colon when present.
TEST(ServiceTasksTest, TheNewestTaskOfEachSlotIsReportedWithItsError) {
  const Json tasks = Json::parse(R"json([
    {"ID":"t1","Slot":2,"CreatedAt":"2026-12-18T02:00:00Z","Status":{"State":"running"}},
    {"ID":"t2","Slot":1,"CreatedAt":"2026-12-18T02:00:00Z","Status":{"State":"shutdown"}},
    {"ID":"t3","Slot":1,"CreatedAt":"2026-12-18T02:05:00Z",
     "Status":{"State":"rejected","Err":"No such image: gitea:bad"}},
    {"ID":"t4","NodeID":"node0123456789abcdef","CreatedAt":"2026-12-18T02:05:00Z",
     "Status":{"State":"failed","Err":"task: non-zero exit (1)"}}])json");
  EXPECT_EQ(
      task_lines(tasks),
      (std::vector<std::string>{"task node01234567: failed: task: non-zero exit (1)",
                                "task 1: rejected: No such image: gitea:bad", "task 2: running"}));
}

/// update_service --update --wait of gitea_server (s4), outdated.
class ServiceWatchTest : public testing::MaintenanceTest {
 protected:
  ServiceWatchTest() {
    args_.service_id = "s4";
    args_.update = true;
    args_.wait = true;
    // repeatedly() answers the services list however often it is asked.
    fake_.http.expect("GET", url("/endpoints/1/docker/services"))
        .reply(200, R"([{"ID": "s4", "Spec": {"Name": "gitea_server"}}])")
        .repeatedly();
  }
  void expect_update() {
    client();
    expect_image_status("services", "s4").reply(200, R"({"Status":"outdated"})");
    // This first look, version 10 with a long-finished rollout, is the state before the update is
    // forced.
    expect_look().reply(200, service_answer(10, "completed", "2026-12-01T00:00:00Z"));
    fake_.http.expect("PUT", url("/endpoints/1/forceupdateservice"))
        .reply(200, R"({"Warnings":null})");
  }
  testing::FakeHttp::Expectation& expect_look() {
    return fake_.http.expect("GET", url("/endpoints/1/docker/services/s4"));
  }
  void expect_tasks() {
    // The tasks are asked for with a URL-encoded filter on service s4; the one failed task gives
    // the indented task line of the failure reports.
    fake_.http
        .expect("GET",
                url("/endpoints/1/docker/tasks?filters=%7B%22service%22%3A%5B%22s4%22%5D%7D"))
        .reply(200, R"json([{"ID":"t3","Slot":1,"CreatedAt":"2026-12-18T02:05:00Z",
                         "Status":{"State":"failed","Err":"task: non-zero exit (1)"}}])json");
  }
  int run_action() {
    // Each run sends a Gotify summary, so its answer is queued here.
    fake_.http.expect("POST", kGotifyUrl).reply(200, "{}");
    Config config;
    ActionContext context{args_, config, "/c", client(), fake_.platform};
    return update_service_action(context);
  }
};

TEST_F(ServiceWatchTest, TheRolloutIsFollowedUntilItCompletes) {
  expect_update();
  // The rollout before (completed, long ago) is not taken for the new one.
  expect_look().reply(200, service_answer(11, "completed", "2026-12-01T00:00:00Z"));
  // A newer StartedAt marks the rollout of this update, and version 12 then completes on the next
  // look.
  expect_look().reply(200, service_answer(12, "updating", "2026-12-18T02:00:00Z"));
  expect_look().reply(200, service_answer(12, "completed", "2026-12-18T02:00:00Z"));
  EXPECT_EQ(run_action(), kExitOk);
  EXPECT_NE(fake_.out().find("gitea_server  \x1b[93m\xE2\x86\xBB\x1b[0m updated\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_NE(fake_.out().find("Watching 1 service after the update (for up to 300 s)...\n"
                             "\x1b[?25lgitea_server  " +
                             kOk + " completed after 10 s\n"),
            std::string::npos)
      << fake_.out();
  // A completed watch lists the service as updated in the Gotify message.
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Services updated: gitea_server"});
}

TEST_F(ServiceWatchTest, APausedRolloutFailsWithDockersMessageAndTheTasks) {
  expect_update();
  // A paused state ends the watch as a failure with Docker's Message, followed by the tasks.
  expect_look().reply(200, service_answer(12, "paused", "2026-12-18T02:00:00Z",
                                          "update paused due to failure or early termination of "
                                          "task t3"));
  expect_tasks();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(
                kErr + " paused after 0 s: update paused due to failure or early "
                       "termination of task t3\n    task 1: failed: task: non-zero exit (1)\n"),
            std::string::npos)
      << fake_.err();
  EXPECT_EQ(
      gotify_messages(),
      std::vector<std::string>{"Services failed after the update: gitea_server (update paused)"});
}

TEST_F(ServiceWatchTest, RollbackAsksDockerForThePreviousSpecAndWatchesItComplete) {
  args_.rollback = true;
  expect_update();
  // With rollback set, the paused look's version 12 goes into the rollback request, and the watch
  // then follows rollback_started through to rollback_completed.
  expect_look().reply(200, service_answer(12, "paused", "2026-12-18T02:00:00Z", "paused"));
  expect_tasks();
  fake_.http
      .expect("POST", url("/endpoints/1/docker/services/s4/update?version=12&rollback=previous"))
      .reply(200, R"({"Warnings":null})");
  expect_look().reply(200, service_answer(13, "rollback_started", "2026-12-18T02:01:00Z",
                                          "manually requested rollback"));
  expect_look().reply(
      200, service_answer(14, "rollback_completed", "2026-12-18T02:01:00Z", "rollback completed"));
  // A rollback the run asked for still leaves the update failed.
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(
      fake_.err().find(kErr + " paused after 0 s: paused; rolled back to the previous spec\n"),
      std::string::npos)
      << fake_.err();
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{
                "Services failed after the update: gitea_server (update paused, rolled back)"});
  // The rollback carries the spec Docker answered (which it ignores).
  for (const HttpRequest& request : fake_.http.requests()) {
    if (request.url.find("rollback=previous") == std::string::npos) continue;
    // The body is the spec from the service look, whose Name is the service's own.
    EXPECT_EQ(Json::parse(std::get<TextBody>(request.body).content).at("Name"), "gitea_server");
  }
}

TEST_F(ServiceWatchTest, DockersOwnFailureActionRollingBackIsAFailedUpdatePutBack) {
  expect_update();
  // Without args_.rollback, a rollout that Docker itself rolls back is reported as rolled back by
  // Docker, and no rollback request is queued.
  expect_look().reply(200, service_answer(13, "rollback_started", "2026-12-18T02:00:00Z",
                                          "update rolled back due to failure"));
  expect_look().reply(
      200, service_answer(14, "rollback_completed", "2026-12-18T02:00:00Z", "rollback completed"));
  expect_tasks();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(kErr + " rolled back by Docker (rollback_completed) after 5 s: "
                                    "rollback completed\n"),
            std::string::npos)
      << fake_.err();
}

}  // namespace
}  // namespace pctl
