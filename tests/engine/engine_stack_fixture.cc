/*
 * Holds the helpers and the fixture for stack tests against a real engine. The helpers read the
 * engine's containers and services by compose project or Swarm stack label, poll until a condition
 * holds, and write compose files. EngineStackTest::SetUp makes a git work tree with three stacks
 * and commits it before cloning it bare, so later commit() calls also push. Only then does it
 * start the simulator, with vm01 and rpi5 both on the suite's engine and the repository URL
 * mirrored to the bare clone. TearDown takes own_stacks_ off the engine before
 * ProductTest::TearDown runs.
 */
#include "engine_stack_fixture.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace pctl::testing {
namespace {

std::string percent_encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    // Letters, digits and "-_." stay as they are. Any other byte becomes %XY from its two nibbles:
    // '{' is 0x7B, so 7 and 11 give "%7B", and a space gives "%20".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      encoded += static_cast<char>(c);
    } else {
      encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return encoded;
}

/// "?filters=..." with one label filter.
std::string label_query(const std::string& label, const std::string& value) {
  // For the label "a" and the value "b", this encodes {"label":["a=b"]} as
  // "filters=%7B%22label%22%3A%5B%22a%3Db%22%5D%7D".
  return "filters=" + percent_encoded(R"({"label":[")" + label + "=" + value + R"("]})");
}

nlohmann::json engine_list(const std::string& target) {
  const sim::EngineAnswer answer = engine_call("GET", target);
  // A refused listing fails the current test but returns an empty array, so callers still loop
  // safely.
  if (answer.status != 200) {
    ADD_FAILURE() << "GET " << target << ": " << answer.status << " " << answer.body;
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(answer.body);
}

std::vector<EngineContainer> containers_with(const std::string& label, const std::string& value) {
  std::vector<EngineContainer> found;
  for (const auto& c : engine_list("/containers/json?all=1&" + label_query(label, value))) {
    std::string name = c["Names"][0].get<std::string>();
    // Docker lists names as "/engweb_web_1"; EngineContainer keeps them without the slash.
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    found.push_back({name, c["State"].get<std::string>(), c["Command"].get<std::string>(),
                     c["Labels"].get<std::map<std::string, std::string>>()});
  }
  // Sorting by name keeps comparisons of whole lists independent of the engine's order.
  std::sort(found.begin(), found.end(),
            [](const EngineContainer& a, const EngineContainer& b) { return a.name < b.name; });
  return found;
}

/// Removes every container, service and network of the stack |name| from the engine.
void remove_from_engine(const std::string& name) {
  // A name may be a compose project or a Swarm stack, so both labels are searched.
  for (const std::string label : {"com.docker.compose.project", "com.docker.stack.namespace"}) {
    for (const auto& service : engine_list("/services?" + label_query(label, name))) {
      // Services go before their containers, so Swarm has no service left to start a replacement
      // for a removed task container.
      engine_call("DELETE", "/services/" + service["ID"].get<std::string>());
    }
    for (const EngineContainer& container : containers_with(label, name)) {
      engine_call("DELETE", "/containers/" + container.name + "?force=1");
    }
  }
  // Task containers go shortly after their service; their networks only after them.
  eventually([&] { return swarm_stack_containers(name).empty(); }, 20);
  // Networks come last because the engine refuses to remove one that a container still uses.
  for (const std::string label : {"com.docker.compose.project", "com.docker.stack.namespace"}) {
    for (const auto& network : engine_list("/networks?" + label_query(label, name))) {
      engine_call("DELETE", "/networks/" + network["Id"].get<std::string>());
    }
  }
}

}  // namespace

std::vector<EngineContainer> compose_project_containers(const std::string& name) {
  return containers_with("com.docker.compose.project", name);
}

std::vector<EngineContainer> swarm_stack_containers(const std::string& name) {
  return containers_with("com.docker.stack.namespace", name);
}

std::vector<EngineService> swarm_stack_services(const std::string& name) {
  std::vector<EngineService> found;
  for (const auto& s :
       engine_list("/services?" + label_query("com.docker.stack.namespace", name))) {
    // A service without container labels has null here, which becomes an empty map.
    const auto& labels = s["Spec"]["TaskTemplate"]["ContainerSpec"]["Labels"];
    found.push_back({s["ID"].get<std::string>(), s["Spec"]["Name"].get<std::string>(),
                     labels.is_object() ? labels.get<std::map<std::string, std::string>>()
                                        : std::map<std::string, std::string>{}});
  }
  return found;
}

bool eventually(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // Once past the deadline, |done| is asked one last time, so a condition that turns true at the
    // end still counts. With |seconds| 20 that is about 100 polls.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// With command "${NAP}", the compose CLI takes the number from the stack's .env: "engweb" runs
// "sleep 3601".
std::string compose_text(const std::string& revision, const std::string& command) {
  return "version: \"3.8\"\n"
         "services:\n"
         "  web:\n"
         "    image: " +
         engine_environment().image() +
         "\n"
         "    command: [\"sleep\", \"" +
         command +
         "\"]\n"
         // busybox sleep as PID 1 ignores SIGTERM: with an init a stop takes a fraction of a
         // second.
         "    init: true\n"
         "    labels:\n"
         "      test.revision: \"" +
         revision + "\"\n";
}

void EngineStackTest::SetUp() {
  ProductTest::SetUp();
  const EngineEnvironment& engine = engine_environment();
  // The simulator is not started on a skip, and TearDown then leaves the engine alone.
  if (!engine.unavailable().empty()) GTEST_SKIP() << engine.unavailable();
  fixture_ = PCTL_SOURCE_DIR "/tests/engine/fixtures/stacks.json";

  work_ = dir_ + "/work";
  bare_ = dir_ + "/home/docker-compose.git";
  std::filesystem::create_directories(work_);
  // The branch must be "main", because commit() pushes "main" to origin.
  const RunResult init = run_binary({"git", "-C", work_, "init", "-q", "-b", "main"},
                                    base_environment(), std::nullopt, std::chrono::seconds(30));
  ASSERT_EQ(init.exit_code, 0) << init.err;
  ASSERT_NO_FATAL_FAILURE(
      commit({{"engweb/docker-compose.yml", compose_text("one", "${NAP}")},
              // A stack's Env never decides where the CLIs go.
              {"engweb/.env", "NAP=3601\nDOCKER_HOST=unix:///nowhere.sock\n"},
              {"engup/docker-compose.yml", compose_text("one")},
              {"engup/.env", "NAP=3602\n"},
              {"__swarm/engsvc/engsvc-swarm.yml", compose_text("one", "${NAP}")},
              {"__swarm/engsvc/.env", "NAP=3603\nDOCKER_HOST=unix:///nowhere.sock\n"}}));
  // The bare clone takes the first commit; commit() pushed nothing yet because bare_ did not
  // exist.
  const RunResult bare = run_binary({"git", "clone", "-q", "--bare", work_, bare_},
                                    base_environment(), std::nullopt, std::chrono::seconds(30));
  ASSERT_EQ(bare.exit_code, 0) << bare.err;
  ASSERT_EQ(run_binary({"git", "-C", work_, "remote", "add", "origin", bare_}, base_environment(),
                       std::nullopt, std::chrono::seconds(30))
                .exit_code,
            0);

  sim_options_ = sim_options(fixture_);
  // Both endpoints use the same engine. The mirror makes the simulator clone bare_ wherever a
  // stack names kRepositoryUrl.
  sim_options_.extra_args = {"--engine",     std::string("vm01=") + engine.docker_host(),
                             "--engine",     std::string("rpi5=") + engine.docker_host(),
                             "--git-mirror", std::string(kRepositoryUrl) + "=" + bare_};
  sim_ = std::make_unique<SimProcess>(sim_options_);
}

std::string EngineStackTest::head_commit() {
  const RunResult head = run_binary({"git", "-C", bare_, "rev-parse", "HEAD"}, base_environment(),
                                    std::nullopt, std::chrono::seconds(30));
  // The first 40 characters are the commit's SHA-1 in hex, without rev-parse's trailing newline.
  return head.out.substr(0, 40);
}

void EngineStackTest::play_edition(const std::string& edition) {
  SimOptions options = sim_options_;
  options.extra_args.push_back("--edition");
  options.extra_args.push_back(edition);
  // The old simulator object is destroyed before the new one is made with the same options plus
  // --edition.
  sim_.reset();
  sim_ = std::make_unique<SimProcess>(options);
}

void EngineStackTest::TearDown() {
  if (engine_environment().unavailable().empty()) {
    // Tests may add names to own_stacks_ before this runs. Without an engine there is nothing to
    // remove.
    for (const std::string& name : own_stacks_) remove_from_engine(name);
  }
  ProductTest::TearDown();
}

Environment EngineStackTest::stack_environment() {
  Environment env = environment();
  env["PORTAINER_GIT_URL"] = bare_;
  env["PORTAINER_REPOSITORY_URL"] = kRepositoryUrl;
  env["PORTAINER_REPOSITORY_USERNAME"] = "bot";
  env["PORTAINER_REPOSITORY_PASSWORD"] = "pat-secret-0123456789abcd";
  return env;
}

void EngineStackTest::commit(const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    const std::filesystem::path file = std::filesystem::path(work_) / path;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes the content byte for byte.
    std::ofstream(file, std::ios::binary) << content;
  }
  const std::vector<std::string> git{"git",
                                     "-C",
                                     work_,
                                     "-c",
                                     "user.name=t",
                                     "-c",
                                     "user.email=t@t",
                                     "-c",
                                     "commit.gpgsign=false"};
  // "add -A" also records deletions. A commit with no change makes git exit non-zero, which fails
  // the assertion.
  for (std::vector<std::string> tail : {std::vector<std::string>{"add", "-A"},
                                        std::vector<std::string>{"commit", "-q", "-m", "c"}}) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), tail.begin(), tail.end());
    const RunResult result =
        run_binary(argv, base_environment(), std::nullopt, std::chrono::seconds(30));
    // A fatal assertion here returns only from commit, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  // Until SetUp has made the bare clone, commits stay local.
  if (std::filesystem::exists(bare_)) {
    const RunResult pushed = run_binary({"git", "-C", work_, "push", "-q", "origin", "main"},
                                        base_environment(), std::nullopt, std::chrono::seconds(30));
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
  }
}

}  // namespace pctl::testing
