// The Swarm orchestrator: what Docker does to a service's tasks after answering a force update,
// a stack redeploy or the stop of a task's container.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Endpoint 1 holds only the web stack's tasks, and all=1 keeps exited ones in the list.
constexpr const char* kTasks = "/api/endpoints/1/docker/containers/json?all=1";

/// A task container as listed: its service's id, its slot and its state.
struct Task {
  std::string id;
  std::string name;
  std::string service_id;
  std::string service_name;
  int slot = 0;
  std::string state;
  std::string status;
  // The index in the listing, so a smaller position means a newer container.
  std::size_t position = 0;  // in Docker's list, newest first
};

// Skips containers without a Swarm task id label. The name loses its leading "/", and the slot is
// parsed from it. For example, "web_app.1.x" leaves "1.x" after the service name and its dot, so
// the slot is 1.
std::vector<Task> tasks_of(SimHarness& sim) {
  std::vector<Task> tasks;
  const Json listed = sim.get(kTasks).json();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const Json& labels = listed[i]["Labels"];
    if (!labels.contains("com.docker.swarm.task.id")) continue;
    Task task;
    task.id = listed[i]["Id"];
    task.name = listed[i]["Names"][0].get<std::string>().substr(1);
    task.service_id = labels["com.docker.swarm.service.id"];
    task.service_name = labels["com.docker.swarm.service.name"];
    // "{service}.{slot}.{task id}"
    const std::string rest = task.name.substr(task.service_name.size() + 1);
    task.slot = std::stoi(rest.substr(0, rest.find('.')));
    task.state = listed[i]["State"];
    task.status = listed[i]["Status"];
    task.position = i;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

/// The running task of each slot, by "{service}.{slot}".
std::map<std::string, Task> running_by_slot(SimHarness& sim) {
  std::map<std::string, Task> running;
  for (Task& task : tasks_of(sim)) {
    if (task.state == "running") {
      running[task.service_name + "." + std::to_string(task.slot)] = std::move(task);
    }
  }
  return running;
}

/// Service name -> (id, Version.Index).
std::map<std::string, std::pair<std::string, int>> services_of(SimHarness& sim) {
  std::map<std::string, std::pair<std::string, int>> services;
  for (const Json& s : sim.get("/api/endpoints/1/docker/services").json()) {
    // Version.Index rises when a service is updated, which the tests use to tell a spec change
    // from a task replacement.
    services[s["Spec"]["Name"]] = {s["ID"], s["Version"]["Index"].get<int>()};
  }
  return services;
}

// Throws std::out_of_range when the slot has no running task.
std::string task_of_slot(SimHarness& sim, const std::string& slot) {
  return running_by_slot(sim).at(slot).name;
}

// Each case gets a fresh harness with 3 running tasks: web_app.1, web_cache.1 and web_cache.2.
// Replacement must happen only after the answer, and each replaced task must stay listed as
// exited.
TEST(SwarmOrchestrator, ReplacesTasksAfterTheAnswerAndKeepsTheOldOnesExited) {
  struct Case {
    std::string what;
    std::function<Reply(SimHarness&)> act;
    int status;
    std::set<std::string> replaced;       // "{service}.{slot}" whose task is replaced
    std::set<std::string> newer_version;  // services whose Version.Index grows
  };
  const std::vector<Case> cases = {
      {"force update",
       [](SimHarness& sim) {
         return sim.put(
             "/api/endpoints/1/forceupdateservice",
             std::string(R"({"serviceID":")") + kWebAppService + R"(","pullImage":true})");
       },
       200,
       {"web_app.1"},
       {"web_app"}},
      {"stop of a task's container",
       [](SimHarness& sim) {
         return sim.post(
             "/api/endpoints/1/docker/containers/" + task_of_slot(sim, "web_cache.2") + "/stop", "",
             "");
       },
       204,
       {"web_cache.2"},
       {}},
      {"stack webhook",
       [](SimHarness& sim) {
         return sim.request(ListenerKind::kPortainer, "POST",
                            std::string("/api/stacks/webhooks/") + kWebWebhook);
       },
       204,
       {"web_app.1", "web_cache.1", "web_cache.2"},
       {"web_app", "web_cache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimHarness sim;
    const auto before = running_by_slot(sim);
    ASSERT_EQ(before.size(), 3u);
    const auto services_before = services_of(sim);

    Reply reply = c.act(sim);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    // The answer comes first: no new task yet.
    for (const Task& task : tasks_of(sim)) {
      EXPECT_EQ(task.id, before.at(task.service_name + "." + std::to_string(task.slot)).id)
          << task.name;
    }

    // Waits until all 3 slots run again and each replaced slot has a new task id.
    ASSERT_TRUE(eventually([&] {
      const auto now = running_by_slot(sim);
      if (now.size() != 3) return false;
      for (const auto& slot : c.replaced) {
        if (now.at(slot).id == before.at(slot).id) return false;
      }
      return true;
    }));
    const auto after = running_by_slot(sim);
    const auto all = tasks_of(sim);
    for (const auto& [slot, old_task] : before) {
      if (!c.replaced.count(slot)) {
        EXPECT_EQ(after.at(slot).id, old_task.id) << slot;
        continue;
      }
      const Task& fresh = after.at(slot);
      // A new task of the same slot, among the newest containers of the endpoint.
      EXPECT_EQ(fresh.name.rfind(slot + ".", 0), 0u) << fresh.name;
      EXPECT_NE(fresh.name, old_task.name);
      // Replacements are the newest containers: with 3 replaced, their positions are 0, 1 and 2.
      EXPECT_LT(fresh.position, c.replaced.size()) << fresh.name;
      auto old_now =
          std::find_if(all.begin(), all.end(), [&](const Task& t) { return t.id == old_task.id; });
      ASSERT_NE(old_now, all.end()) << old_task.name << " is no longer listed";
      EXPECT_EQ(old_now->state, "exited");
      // The old task exits with code 0 and stays listed behind its replacement.
      EXPECT_EQ(old_now->status.rfind("Exited (0) ", 0), 0u) << old_now->status;
      EXPECT_GT(old_now->position, fresh.position);
    }
    const auto services_after = services_of(sim);
    for (const auto& [name, before_service] : services_before) {
      ASSERT_TRUE(services_after.count(name)) << name;
      // Services keep their ids, and only those in newer_version get a higher Version.Index.
      EXPECT_EQ(services_after.at(name).first, before_service.first) << name << " kept its id";
      if (c.newer_version.count(name)) {
        EXPECT_GT(services_after.at(name).second, before_service.second) << name;
      } else {
        EXPECT_EQ(services_after.at(name).second, before_service.second) << name;
      }
    }
  }
}

// Six force updates without a pull. Each one waits for web_app.1 to get a new running task before
// counting that service's tasks.
TEST(SwarmOrchestrator, KeepsFiveTasksPerSlot) {
  SimHarness sim;
  const std::string body =
      std::string(R"({"serviceID":")") + kWebAppService + R"(","pullImage":false})";
  std::string running = task_of_slot(sim, "web_app.1");
  for (int update = 1; update <= 6; ++update) {
    ASSERT_EQ(sim.put("/api/endpoints/1/forceupdateservice", body).status, 200);
    ASSERT_TRUE(eventually([&] {
      const auto now = running_by_slot(sim);
      return now.count("web_app.1") && now.at("web_app.1").name != running;
    })) << "update "
        << update;
    running = task_of_slot(sim, "web_app.1");
    std::size_t in_slot = 0;
    std::size_t still_running = 0;
    for (const Task& task : tasks_of(sim)) {
      if (task.service_id != kWebAppService) continue;
      ++in_slot;
      if (task.state == "running") ++still_running;
    }
    // Tasks kept per slot are min(update + 1, 5): 2 after the first update, 5 from the fourth on,
    // because older exited ones are dropped.
    EXPECT_EQ(in_slot, std::min(update + 1, 5)) << "update " << update;
    EXPECT_EQ(still_running, 1u) << "update " << update;
  }
}

TEST(SwarmOrchestrator, LeavesContainersOutsideSwarmStopped) {
  SimHarness sim;
  const std::string base = "/api/endpoints/2/docker/containers/";
  // Containers can be addressed by name: this stops the blog stack's app container on endpoint 2.
  ASSERT_EQ(sim.post(base + "blog-app-1/stop", "", "").status, 204);
  // A task stopped afterwards is replaced; by then nothing has restarted the compose container.
  ASSERT_EQ(
      sim.post("/api/endpoints/1/docker/containers/" + task_of_slot(sim, "web_app.1") + "/stop", "",
               "")
          .status,
      204);
  ASSERT_TRUE(eventually([&] { return running_by_slot(sim).count("web_app.1") > 0; }));
  // Replacing the Swarm task did not restart the compose container, and no second blog-app
  // container was made.
  EXPECT_EQ(sim.get(base + "blog-app-1/json").json()["State"]["Status"], "exited");
  std::size_t blog_app = 0;
  for (const Json& c : sim.containers(2)) {
    if (c["Names"][0].get<std::string>().rfind("/blog-app-", 0) == 0) ++blog_app;
  }
  EXPECT_EQ(blog_app, 1u);
}

}  // namespace
}  // namespace pctl::sim::testing
