// The control API: journal, faults, reset and connection counts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Fixture with the harness's default simulator, plus helpers for the control routes under /_sim/
// on the Portainer listener.
class ControlApiTest : public ::testing::Test {
 protected:
  // GETs a control route, expects 200 and returns the parsed body.
  Json control_get(const std::string& path) {
    Reply reply = sim_.request(ListenerKind::kPortainer, "GET", "/_sim/" + path);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }
  // Posts one fault definition as JSON; the tests read the status and the ids it returns.
  Reply add_fault(const Json& definition) {
    return sim_.request(ListenerKind::kPortainer, "POST", "/_sim/faults", definition.dump(),
                        "application/json");
  }

  SimHarness sim_;
};

TEST_F(ControlApiTest, JournalRecordsEveryListener) {
  // One request on each of three listeners, so the journal should hold three entries in arrival
  // order.
  sim_.post("/api/endpoints/2/docker/containers/sidecar/stop?t=3", "", "");
  sim_.request(ListenerKind::kVault, "GET", "/v1/auth/token/lookup-self", "", "",
               {{"X-Vault-Token", kVaultToken}});
  sim_.request(ListenerKind::kGotify, "POST", "/message", "message=hello",
               "application/x-www-form-urlencoded", {{"X-Gotify-Key", kGotifyToken}});

  Json journal = control_get("journal");
  ASSERT_EQ(journal.size(), 3u) << journal.dump(1);
  const Json& stop = journal[0];
  EXPECT_EQ(stop["listener"], "portainer");
  EXPECT_EQ(stop["method"], "POST");
  EXPECT_EQ(stop["path"], "/api/endpoints/2/docker/containers/sidecar/stop?t=3");
  EXPECT_EQ(stop["query"]["t"], "3");
  // The journal keeps the request headers as sent, including the admin key of the Portainer
  // request.
  EXPECT_EQ(stop["headers"]["X-API-Key"], kAdminKey);
  EXPECT_EQ(stop["status"], 204);
  EXPECT_EQ(stop["outcome"], "answered");
  // Timestamps are in microseconds and must not run backwards, and connection numbers are above
  // zero.
  EXPECT_LE(stop["start_us"].get<std::int64_t>(), stop["end_us"].get<std::int64_t>());
  EXPECT_GT(stop["connection"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(journal[1]["listener"], "vault");
  EXPECT_EQ(journal[2]["listener"], "gotify");
  EXPECT_EQ(journal[2]["body"], "message=hello");
  // Vault and Gotify were reached on separate connections, so their numbers differ.
  EXPECT_NE(journal[1]["connection"], journal[2]["connection"]);

  EXPECT_EQ(control_get("journal?listener=vault").size(), 1u);
  // after=<seq> returns only later entries, so after the second entry just the Gotify one is left.
  EXPECT_EQ(control_get("journal?after=" + journal[1]["seq"].dump()).size(), 1u);
  // DELETE clears the journal, which then reads back as an empty array.
  EXPECT_EQ(sim_.request(ListenerKind::kPortainer, "DELETE", "/_sim/journal").status, 204);
  EXPECT_EQ(control_get("journal"), Json::array());
}

TEST_F(ControlApiTest, JournalKeepsMultipartPartsInWireOrder) {
  auto client = sim_.client(ListenerKind::kPortainer);
  // Three parts in a set order, the last a file upload, to check that the journal keeps them as
  // sent.
  httplib::MultipartFormDataItems form = {{"Name", "x", "", ""},
                                          {"EndpointId", "2", "", ""},
                                          {"file", "services: {}\n", "docker-compose.yml", ""}};
  client->Post("/api/stacks/create/standalone/file?endpointId=2", {{"X-API-Key", kAdminKey}}, form);
  Json parts = control_get("journal")[0]["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "Name");
  EXPECT_EQ(parts[1]["name"], "EndpointId");
  EXPECT_EQ(parts[2]["filename"], "docker-compose.yml");
}

// times 1 makes the fault answer once: the second identical GET gets the real 200, and only the
// first journal entry carries the fault id.
TEST_F(ControlApiTest, StatusFaultIsUsedTheGivenNumberOfTimes) {
  Reply added = add_fault({{"method", "GET"},
                           {"path", "/api/endpoints/*/docker/containers/json"},
                           {"status", 500},
                           {"body", R"({"message":"boom"})"},
                           {"times", 1}});
  ASSERT_EQ(added.status, 200) << added.body;
  Reply faulted = sim_.get("/api/endpoints/2/docker/containers/json?all=1");
  EXPECT_EQ(faulted.status, 500);
  EXPECT_EQ(faulted.body, R"({"message":"boom"})");
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/containers/json?all=1").status, 200);
  Json journal = control_get("journal");
  EXPECT_EQ(journal[0]["fault"], added.json()["ids"][0]);
  EXPECT_TRUE(journal[1]["fault"].is_null());
  EXPECT_EQ(control_get("faults")[0]["used"], 1);
}

TEST_F(ControlApiTest, DelayDropAndTrickle) {
  // A Vault-only fault with a ** path glob delays the lookup by 150 ms but still answers 200.
  add_fault({{"listener", "vault"}, {"path", "/v1/**"}, {"delay_ms", 150}, {"times", 1}});
  auto start = Clock::now();
  Reply delayed = sim_.request(ListenerKind::kVault, "GET", "/v1/auth/token/lookup-self", "", "",
                               {{"X-Vault-Token", kVaultToken}});
  EXPECT_EQ(delayed.status, 200);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));

  // A drop fault leaves the client without an answer; the harness reports status -1 with an error,
  // and the journal outcome is dropped.
  add_fault({{"path", "/api/stacks"}, {"drop", true}, {"times", 1}});
  Reply dropped = sim_.get("/api/stacks");
  EXPECT_EQ(dropped.status, -1);
  EXPECT_FALSE(dropped.error.empty());
  EXPECT_EQ(control_get("journal?listener=portainer").back()["outcome"], "dropped");

  // Trickle sends the body in 8-byte chunks 15 ms apart, so a reply of eight or more chunks takes
  // at least 8 × 15 = 120 ms.
  add_fault({{"path", "/api/status"},
             {"trickle", {{"chunk_bytes", 8}, {"interval_ms", 15}}},
             {"times", 1}});
  start = Clock::now();
  Reply trickled = sim_.get("/api/status", "");
  EXPECT_EQ(trickled.status, 200);
  EXPECT_EQ(trickled.json()["Version"], "2.21.4");
  // About 70 bytes in 8-byte pieces, 15 ms apart.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(8 * 15));

  // cut_after_bytes stops the reply after 5 bytes, which the client sees as a failure and the
  // journal records as dropped.
  add_fault({{"path", "/api/status"}, {"cut_after_bytes", 5}, {"times", 1}});
  Reply cut = sim_.get("/api/status", "");
  EXPECT_EQ(cut.status, -1);  // the announced length never arrives
  EXPECT_EQ(control_get("journal?listener=portainer").back()["outcome"], "dropped");
}

TEST_F(ControlApiTest, TenParallelClientsAreServedAtOnce) {
  // Delays /api/status by 300 ms with no times limit, so all ten requests below meet it.
  add_fault({{"path", "/api/status"}, {"delay_ms", 300}});
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  std::vector<int> statuses(10, 0);
  for (int i = 0; i < 10; ++i) {
    // Each thread writes only its own slot of statuses, so the vector needs no lock.
    clients.emplace_back(
        [this, i, &statuses] { statuses[i] = sim_.get("/api/status", "").status; });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(10, 200));
  // One after another they would take 3 seconds.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  // Tracks the earliest end and the latest start across the journal's entries.
  std::int64_t first_end = INT64_MAX;
  std::int64_t last_start = 0;
  for (const auto& entry : control_get("journal")) {
    first_end = std::min(first_end, entry["end_us"].get<std::int64_t>());
    last_start = std::max(last_start, entry["start_us"].get<std::int64_t>());
  }
  EXPECT_LT(last_start, first_end);  // all ten were in flight together
}

TEST_F(ControlApiTest, IdleKeepAliveConnectionsNeverMakeANewOneWait) {
  // Twenty pooled connections stay open and idle, more than any fixed worker count would serve.
  std::vector<std::unique_ptr<httplib::Client>> idle;
  // Each client makes one keep-alive request, so twenty connections stay open and unused before
  // the timed request.
  for (int i = 0; i < 20; ++i) {
    idle.push_back(sim_.client(ListenerKind::kPortainer));
    idle.back()->set_keep_alive(true);
    ASSERT_TRUE(idle.back()->Get("/api/status"));
  }
  const auto start = Clock::now();
  EXPECT_EQ(sim_.get("/api/status", "").status, 200);
  // A capped pool would answer only when an idle connection times out, seconds later.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  for (auto& client : idle) EXPECT_TRUE(client->Get("/api/status"));  // still open, reused
  // Twenty idle connections plus the timed request's own make 21; the control GET is not among
  // them.
  EXPECT_EQ(control_get("stats")["portainer"]["connections"], 21);
}

TEST_F(ControlApiTest, BadFaultSpecIsRefused) {
  // An unknown key is refused with an error that names it.
  Reply reply = add_fault({{"path", "/api/**"}, {"colour", "red"}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.json()["error"].get<std::string>().find("colour"), std::string::npos);
  EXPECT_EQ(add_fault({{"path", "/api/**"}}).status, 400);  // nothing to do
}

TEST_F(ControlApiTest, ResetRestoresTheFixture) {
  // Changes the state, adds a fault that would answer 503 to every /api/ path, then resets.
  ASSERT_EQ(sim_.del("/api/stacks/2?endpointId=2").status, 204);
  add_fault({{"path", "/api/**"}, {"status", 503}});
  ASSERT_EQ(sim_.request(ListenerKind::kPortainer, "POST", "/_sim/reset").status, 204);
  Reply stack = sim_.get("/api/stacks/2");
  // The deleted stack is back and answers 200, so the reset also removed the 503 fault.
  EXPECT_EQ(stack.status, 200);
  EXPECT_EQ(sim_.containers(2).size(), 5u);
  Json journal = control_get("journal");
  EXPECT_EQ(journal.size(), 2u);  // only what came after the reset
}

TEST_F(ControlApiTest, ResetDropsTheWorkStillToCome) {
  // Version index of the web app swarm service, which a redeploy would raise.
  auto app_version = [&] {
    return sim_.get(std::string("/api/endpoints/1/docker/services/") + kWebAppService)
        .json()["Version"]["Index"];
  };
  // Name of the running web_app task container without its leading slash, or an empty string when
  // none runs.
  auto running_app_task = [&] {
    for (const Json& c : sim_.containers(1)) {
      const std::string name = c["Names"][0];
      if (name.rfind("/web_app.1.", 0) == 0 && c["State"] == "running") return name.substr(1);
    }
    return std::string();
  };
  const Json version = app_version();
  // The webhook's redeploy would update the services after its answer.
  ASSERT_EQ(sim_.request(ListenerKind::kPortainer, "POST",
                         std::string("/api/stacks/webhooks/") + kWebWebhook)
                .status,
            204);
  // Resets right after the webhook answers, while its redeploy is still queued.
  ASSERT_EQ(sim_.request(ListenerKind::kPortainer, "POST", "/_sim/reset").status, 204);
  // Work set off after the reset runs in the order it falls due: two task replacements in a row
  // end after the dropped redeploy and the task replacements it would have set off.
  for (int round = 0; round < 2; ++round) {
    const std::string task = running_app_task();
    ASSERT_FALSE(task.empty());
    // Stopping the task makes the simulator start a replacement later; the loop waits until a task
    // with another name runs.
    ASSERT_EQ(sim_.post("/api/endpoints/1/docker/containers/" + task + "/stop", "", "").status,
              204);
    ASSERT_TRUE(eventually([&] {
      const std::string now = running_app_task();
      return !now.empty() && now != task;
    }));
  }
  // An unchanged version shows that the redeploy queued before the reset never ran.
  EXPECT_EQ(app_version(), version);
}

TEST_F(ControlApiTest, StatsCountConnectionsButNotControlTraffic) {
  auto client = sim_.client(ListenerKind::kPortainer);
  client->set_keep_alive(true);
  // Three requests on one keep-alive connection, then a second connection for the harness's own
  // GET, make 2 connections and 4 requests.
  for (int i = 0; i < 3; ++i) {
    auto result = client->Get("/api/status");
    ASSERT_TRUE(result);
  }
  client->stop();
  sim_.get("/api/status", "");
  Json stats = control_get("stats");
  EXPECT_EQ(stats["portainer"]["connections"], 2);
  EXPECT_EQ(stats["portainer"]["requests"], 4);
  EXPECT_EQ(stats["portainer"]["tls_handshakes"], 0);
  EXPECT_EQ(stats["vault"]["connections"], 0);
  // The control GET made for these stats goes into its own counter, which is why that counter is
  // at least 1.
  EXPECT_GE(stats["portainer"]["control_connections"], 1);
}

}  // namespace
}  // namespace pctl::sim::testing
