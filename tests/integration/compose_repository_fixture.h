#pragma once

// The real program against the simulator with a compose repository: a bare git repository made
// from demo/compose-repository, which create_stack clones for real.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "product_fixture.h"

namespace pctl::testing {

class ComposeRepositoryTest : public ProductTest {
 protected:
  using Json = nlohmann::ordered_json;

  /// The entries of |folder| whose names hold |part| (a new or old clone left behind).
  static std::vector<std::string> entries_named(const std::string& folder,
                                                const std::string& part) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
  }

  void SetUp() override {
    ProductTest::SetUp();
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/stacks.json";
  }

  /// Runs git (or a script) in the test's environment; fails the test when it fails.
  void run_tool(const std::vector<std::string>& argv, const Environment& env = base_environment()) {
    RunResult result = run_binary(argv, env, std::nullopt, std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.err;
    last_out_ = result.out;
  }

  /// A bare repository made from the demo's compose files, after |change| had its way with the
  /// work tree (given its path); returns the bare repository's path.
  std::string make_bare_repository(
      const std::function<void(const std::string& work)>& change = nullptr) {
    const std::string work = dir_ + "/work";
    const std::string bare = dir_ + "/home/docker-compose.git";
    std::filesystem::copy(PCTL_SOURCE_DIR "/demo/compose-repository", work,
                          std::filesystem::copy_options::recursive);
    if (change) change(work);
    const std::vector<std::string> git{
        "git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"};
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> argv = git;
      argv.insert(argv.end(), tail.begin(), tail.end());
      return argv;
    };
    run_tool(with({"-C", work, "init", "-q", "-b", "main"}));
    run_tool(with({"-C", work, "add", "-A"}));
    run_tool(with({"-C", work, "commit", "-q", "-m", "compose"}));
    run_tool(with({"clone", "-q", "--bare", work, bare}));
    return bare;
  }

  Environment stack_environment(const std::string& git_url) {
    Environment env = environment();
    env["PORTAINER_GIT_URL"] = git_url;
    env["PORTAINER_REPOSITORY_URL"] = "https://git.test/home/docker-compose.git";
    env["PORTAINER_REPOSITORY_USERNAME"] = "bot";
    env["PORTAINER_REPOSITORY_PASSWORD"] = "pat-secret-0123456789abcd";
    return env;
  }

  /// Journal entries of the Portainer listener whose path contains |part|.
  std::vector<Json> entries_with(const std::string& method, const std::string& part) {
    std::vector<Json> found;
    for (const auto& entry : sim().journal("portainer")) {
      if (entry["method"] == method &&
          entry["path"].get<std::string>().find(part) != std::string::npos) {
        found.push_back(entry);
      }
    }
    return found;
  }

  /// The action's output without the start-up's line about the down endpoint rack.
  std::string after_startup(const RunResult& result) const {
    std::string out = action_output(result);
    const std::string down = "Endpoint down\n";
    return out.rfind(down, 0) == 0 ? out.substr(down.size()) : out;
  }

  std::string last_out_;
};

}  // namespace pctl::testing
