// The stack actions of portainerctl against a real Docker Engine: the simulator deploys, stops,
// starts, redeploys and removes the stacks of its engine-backed endpoints with the compose CLIs,
// as Portainer does. Each test checks what the tool prints and what the engine holds afterwards.
#include <chrono>
#include <thread>

#include "engine_stack_fixture.h"

namespace pctl::testing {
namespace {

using EngineStacksTest = EngineStackTest;
using Lines = std::vector<std::string>;

/// "name state revision command" of each container (revision: its label test.revision).
Lines described(const std::vector<EngineContainer>& containers) {
  Lines lines;
  for (const EngineContainer& c : containers) {
    // A container without test.revision shows "-". A full line reads "engweb_web_1 running one
    // sleep 3601".
    auto revision = c.labels.find("test.revision");
    lines.push_back(c.name + " " + c.state + " " +
                    (revision == c.labels.end() ? "-" : revision->second) + " " + c.command);
  }
  return lines;
}

/// The running task containers of a Swarm stack, described.
Lines running_tasks(const std::string& stack) {
  Lines running;
  std::vector<EngineContainer> tasks = swarm_stack_containers(stack);
  // Exited tasks of earlier revisions stay listed by the engine in all states, so only running
  // ones are compared.
  std::erase_if(tasks, [](const EngineContainer& c) { return c.state != "running"; });
  // Task names look like "engsvc_web.1.<task id>". Cutting at the last dot gives "engsvc_web.1",
  // which does not depend on the generated id.
  for (EngineContainer& task : tasks) task.name = task.name.substr(0, task.name.rfind('.'));
  return described(tasks);
}

TEST_F(EngineStacksTest, ComposeStackFromGitThroughItsWholeLife) {
  const Environment env = stack_environment();
  const std::vector<std::string> target = {"-t", "portainer", "-e", "vm01", "-s", "engweb"};
  auto action = [&](const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-a", name};
    args.insert(args.end(), target.begin(), target.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, env, "\n");
  };

  const RunResult created = action("create_stack", {"-w", "compose", "-m", "git", "-Z"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // The local folder dir_/repo does not exist, and the tool says so before it works on the stack.
  EXPECT_EQ(action_output(created), "Folder '" + dir_ +
                                        "/repo' does not exist.\n"
                                        "Working on engweb , stack mode: compose\n");
  // docker-compose ran under the stack's name, with the stack's Env for the file's variables.
  const std::vector<EngineContainer> deployed = compose_project_containers("engweb");
  // The 3601 comes from engweb/.env. The container exists on the suite's engine even though that
  // .env sets DOCKER_HOST to a socket that does not exist.
  EXPECT_EQ(described(deployed), Lines{"engweb_web_1 running one sleep 3601"});
  ASSERT_EQ(deployed.size(), 1u);
  // The compose CLI labels the container with its service, "web".
  EXPECT_EQ(deployed[0].labels.at("com.docker.compose.service"), "web");

  // A second create is only checked for its message; the running container is left as it is.
  const RunResult again = action("create_stack", {"-w", "compose", "-m", "git", "-Z"});
  EXPECT_NE(action_output(again).find(">> Stack engweb already exist\n"), std::string::npos)
      << again.out;

  const RunResult stopped = action("stop_stack");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(action_output(stopped), "Stopping stack engweb\nStack engweb : stopped\n");
  // Containers in all states are listed, so an empty list means the stop removed them, not just
  // halted them.
  EXPECT_EQ(described(compose_project_containers("engweb")), Lines{});

  const RunResult started = action("start_stack");
  EXPECT_EQ(started.exit_code, 0) << started.err;
  EXPECT_EQ(action_output(started), "Getting endpoint\nStack engweb : started\n");
  EXPECT_EQ(described(compose_project_containers("engweb")),
            Lines{"engweb_web_1 running one sleep 3601"});

  // A new commit, then the stack's webhook: the simulator clones again and deploys the new file.
  ASSERT_NO_FATAL_FAILURE(commit({{"engweb/docker-compose.yml", compose_text("two", "${NAP}")}}));
  // "-s all" updates every stack of vm01, and only engweb exists there, so the output has one
  // line.
  const RunResult updated =
      run({"-a", "update_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "-Z"}, env);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(action_output(updated), "    > Updating engweb \n");
  // The webhook answers before the redeploy (docker-compose pull and up take seconds).
  std::vector<nlohmann::json> webhooks;
  for (const auto& entry : sim().journal("portainer")) {
    // rfind(prefix, 0) == 0 keeps the entries whose path starts with the webhook prefix.
    if (entry["path"].get<std::string>().rfind("/api/stacks/webhooks/", 0) == 0) {
      webhooks.push_back(entry);
    }
  }
  ASSERT_EQ(webhooks.size(), 1u);
  EXPECT_EQ(webhooks[0]["status"], 204);
  // start_us and end_us are microseconds, so the webhook must answer within one second, long
  // before the new container runs.
  EXPECT_LT(webhooks[0]["end_us"].get<std::int64_t>() - webhooks[0]["start_us"].get<std::int64_t>(),
            1000000);
  // The redeploy runs after the webhook has answered, so the new revision is awaited for up to 60
  // s.
  EXPECT_TRUE(eventually(
      [] {
        return described(compose_project_containers("engweb")) ==
               Lines{"engweb_web_1 running two sleep 3601"};
      },
      60))
      << ::testing::PrintToString(described(compose_project_containers("engweb")));

  const RunResult deleted = action("delete_stack", {"--yes"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  // The stack record has id 1 because it is the only stack the fixture's simulator has created.
  EXPECT_EQ(action_output(deleted),
            "Delete stack engweb (id 1) on endpoint vm01: confirmed by --yes\n >> "
            "Deleting stack engweb from endpoint vm01\n");
  EXPECT_EQ(described(compose_project_containers("engweb")), Lines{});
  // After the delete, the simulator no longer lists the stack.
  const RunResult listed = run({"-a", "list_stacks", "-t", "portainer", "-e", "vm01"}, env);
  EXPECT_EQ(listed.out.find("engweb"), std::string::npos) << listed.out;
}

TEST_F(EngineStacksTest, SwarmStackFromGitKeepsItsServiceThroughARedeploy) {
  const Environment env = stack_environment();
  auto action = [&](const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-a", name, "-t", "portainer", "-e", "rpi5", "-s", "engsvc"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, env, "\n");
  };
  // This is the name running_tasks gives the first task slot. The 3603 comes from
  // __swarm/engsvc/.env.
  const Lines first_revision{"engsvc_web.1 running one sleep 3603"};

  const RunResult created = action("create_stack", {"-w", "swarm", "-m", "git", "-Z"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_NE(action_output(created).find("Working on engsvc , stack mode: swarm\n"),
            std::string::npos)
      << created.out;
  // Swarm names the service "<stack>_<service>".
  const std::vector<EngineService> services = swarm_stack_services("engsvc");
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, "engsvc_web");
  // Swarm schedules the task asynchronously, so the test waits up to 30 s for it to run.
  EXPECT_TRUE(eventually([&] { return running_tasks("engsvc") == first_revision; }, 30))
      << ::testing::PrintToString(running_tasks("engsvc"));

  // docker stack deploy updates the service in place: the same id runs the new revision.
  ASSERT_NO_FATAL_FAILURE(
      commit({{"__swarm/engsvc/engsvc-swarm.yml", compose_text("two", "${NAP}")}}));
  const RunResult updated =
      run({"-a", "update_stack", "-t", "portainer", "-e", "rpi5", "-s", "all", "-Z"}, env);
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(action_output(updated), "    > Updating engsvc \n");
  EXPECT_TRUE(eventually(
      [] { return running_tasks("engsvc") == Lines{"engsvc_web.1 running two sleep 3603"}; }, 60))
      << ::testing::PrintToString(running_tasks("engsvc"));
  const std::vector<EngineService> redeployed = swarm_stack_services("engsvc");
  ASSERT_EQ(redeployed.size(), 1u);
  // The same service id shows the service was updated in place, not removed and created again.
  EXPECT_EQ(redeployed[0].id, services[0].id);
  EXPECT_EQ(redeployed[0].container_labels.at("test.revision"), "two");

  // A stop removes the services and waits for their tasks: a start right after deploys again.
  const RunResult stopped = action("stop_stack");
  EXPECT_EQ(action_output(stopped), "Stopping stack engsvc\nStack engsvc : stopped\n");
  // These are checked at once, without eventually, so stop_stack must already have waited for the
  // tasks to go.
  EXPECT_TRUE(swarm_stack_services("engsvc").empty());
  EXPECT_EQ(swarm_stack_containers("engsvc").size(), 0u);
  const RunResult started = action("start_stack");
  EXPECT_EQ(action_output(started), "Getting endpoint\nStack engsvc : started\n");
  EXPECT_EQ(swarm_stack_services("engsvc").size(), 1u);

  const RunResult deleted = action("delete_stack", {"--yes"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_NE(action_output(deleted).find(">> Deleting stack engsvc from endpoint rpi5\n"),
            std::string::npos)
      << deleted.out;
  EXPECT_TRUE(swarm_stack_services("engsvc").empty());
  EXPECT_EQ(swarm_stack_containers("engsvc").size(), 0u);
}

TEST_F(EngineStacksTest, OnCommunityTheWebhookRedeploysOnlyForANewCommitOfTheMirror) {
  // The restart keeps the engine and the mirror but plays the community edition.
  ASSERT_NO_FATAL_FAILURE(play_edition("ce"));
  const Environment env = stack_environment();
  const std::vector<std::string> update = {"-a",   "update_stack", "-t",  "portainer", "-e",
                                           "vm01", "-s",           "all", "-Z"};
  // Finds the engweb record in the simulator's state, or returns null when there is none.
  auto record = [&] {
    const nlohmann::json state = sim().state();
    for (const nlohmann::json& stack : state["stacks"]) {
      if (stack["Name"] == "engweb") return stack;
    }
    return nlohmann::json();
  };
  const RunResult created = run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s",
                                 "engweb", "-w", "compose", "-m", "git", "-Z"},
                                env, "\n");
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // The record has the commit the clone was made at.
  EXPECT_EQ(record()["GitConfig"]["ConfigHash"], head_commit());
  // UpdateDate 0 means the stack has not been redeployed since it was created.
  EXPECT_EQ(record()["UpdateDate"], 0);

  // No new commit: the webhook answers and nothing is deployed.
  EXPECT_EQ(run(update, env).exit_code, 0);
  // The absence of a redeploy cannot be polled for, so the test waits 3 s to give an asynchronous
  // one time to show.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(record()["UpdateDate"], 0) << record();

  ASSERT_NO_FATAL_FAILURE(commit({{"engweb/docker-compose.yml", compose_text("two", "${NAP}")}}));
  // HEAD is read after the push, so this is the commit the redeploy must record.
  const std::string head = head_commit();
  EXPECT_EQ(run(update, env).exit_code, 0);
  EXPECT_TRUE(eventually(
      [] {
        return described(compose_project_containers("engweb")) ==
               Lines{"engweb_web_1 running two sleep 3601"};
      },
      60))
      << ::testing::PrintToString(described(compose_project_containers("engweb")));
  // The record may be updated after the container, so it gets its own wait.
  EXPECT_TRUE(eventually([&] { return record()["GitConfig"]["ConfigHash"] == head; }, 10))
      << record();
  EXPECT_NE(record()["UpdateDate"], 0);
}

TEST_F(EngineStacksTest, UploadedComposeFileIsDeployedAndRemoved) {
  const Environment env = stack_environment();
  // An upload with no -Z and no input. The file has no ${NAP}, so the command is compose_text's
  // default "3600", and engup's NAP=3602 goes unused.
  const RunResult created = run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s",
                                 "engup", "-w", "compose", "-m", "upload"},
                                env);
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_NE(action_output(created).find("Creating new stack from file...\nWorking on engup\n"),
            std::string::npos)
      << created.out;
  EXPECT_EQ(described(compose_project_containers("engup")),
            Lines{"engup_web_1 running one sleep 3600"});

  const RunResult deleted =
      run({"-a", "delete_stack", "-t", "portainer", "-e", "vm01", "-s", "engup", "--yes"}, env);
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(described(compose_project_containers("engup")), Lines{});
}

TEST_F(EngineStacksTest, FailedCreationsPrintPortainersAnswerAndLeaveNothing) {
  // A Swarm file without "version" is one docker stack deploy refuses.
  ASSERT_NO_FATAL_FAILURE(
      commit({{"__swarm/engsvc/engsvc-swarm.yml",
               compose_text("one").substr(compose_text("one").find('\n') + 1)}}));
  const struct {
    const char* name;
    const char* endpoint;
    const char* mode;
    const char* repository_url;
    const char* printed;
  } cases[] = {
      {"engweb", "vm01", "compose", "https://git.test/home/elsewhere.git",
       R"({"message":"unable to clone git repository: failed to clone git repository: repository not found","details":"Unable to clone git repository: failed to clone git repository: repository not found"})"},
      {"engsvc", "rpi5", "swarm", kRepositoryUrl,
       R"({"message":"unsupported Compose file version: 1.0","details":"unsupported Compose file version: 1.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Environment env = stack_environment();
    // The first case names a URL without a mirror, so the clone fails. The second names the
    // mirrored URL, so the clone works and the deploy is refused.
    env["PORTAINER_REPOSITORY_URL"] = c.repository_url;
    const RunResult created = run({"-a", "create_stack", "-t", "portainer", "-e", c.endpoint, "-s",
                                   c.name, "-w", c.mode, "-m", "git", "-Z"},
                                  env);
    // Portainer's refusal is the line of a stack that could not be created.
    EXPECT_EQ(created.exit_code, 1) << created.err;
    EXPECT_NE(created.err.find(std::string(c.printed) + "\n"), std::string::npos) << created.err;
    // No record was kept, and the engine runs nothing of it.
    const RunResult listed = run({"-a", "list_stacks", "-t", "portainer", "-e", c.endpoint}, env);
    EXPECT_EQ(listed.out.find(c.name), std::string::npos) << listed.out;
    // Both kinds of object are checked in both cases, whatever the stack's mode.
    EXPECT_TRUE(compose_project_containers(c.name).empty());
    EXPECT_TRUE(swarm_stack_services(c.name).empty());
  }
}

TEST_F(EngineStacksTest, StackTheSimulatorDidNotDeployIsStillTakenDown) {
  // A fixture's stack record whose containers someone else put on the engine.
  own_stacks_.push_back("engold");
  const nlohmann::json config = {
      {"Image", engine_environment().image()},
      {"Cmd", {"sleep", "3600"}},
      // The labels by which docker-compose knows the containers of a project.
      {"Labels",
       {{"com.docker.compose.project", "engold"},
        {"com.docker.compose.service", "web"},
        {"com.docker.compose.oneoff", "False"}}},
      {"HostConfig", {{"Init", true}}}};
  // The engine answers 201 when the container is created and 204 when it has started.
  ASSERT_EQ(engine_call("POST", "/containers/create?name=engold-web-1", config.dump()).status, 201);
  ASSERT_EQ(engine_call("POST", "/containers/engold-web-1/start").status, 204);
  nlohmann::json fixture = nlohmann::json::parse(read(fixture_));
  // The fixture is left with a single stack record: engold, compose, on endpoint 2, with nothing
  // deployed by the simulator.
  fixture["stacks"] = {{{"id", 1}, {"name", "engold"}, {"endpoint", 2}, {"type", "compose"}}};
  write(dir_ + "/fixture.json", fixture.dump());
  SimOptions options = sim_options(dir_ + "/fixture.json");
  options.extra_args = {"--engine", "vm01=" + engine_environment().docker_host()};
  // The fixture's simulator is replaced by one that knows engold and has only vm01 on the engine.
  sim_ = std::make_unique<SimProcess>(options);

  const RunResult stopped =
      run({"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "engold"});
  EXPECT_EQ(action_output(stopped), "Stopping stack engold\nStack engold : stopped\n");
  // The stop takes down containers the simulator never made, because they carry engold's compose
  // project label.
  EXPECT_EQ(described(compose_project_containers("engold")), Lines{});
}

}  // namespace
}  // namespace pctl::testing
