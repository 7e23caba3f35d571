// An engine left running by a killed test run is taken down by the next run's sweep, leaving
// nothing behind; an engine whose run is alive is left alone.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine_environment.h"

namespace pctl::testing {
namespace {

/// The pid of a process that has already ended: the owner of an engine whose run was killed.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The pids whose command line names something under |dir|.
std::vector<std::string> processes_under(const std::string& dir) {
  std::vector<std::string> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(dir + "/") != std::string::npos) pids.push_back(name + ": " + command);
  }
  return pids;
}

TEST(EngineSweepTest, TheEngineOfAKilledRunIsTakenDownAndNothingIsLeft) {
  if (!engine_environment().unavailable().empty()) {
    GTEST_SKIP() << engine_environment().unavailable();
  }
  const std::string temp = std::filesystem::temp_directory_path().string();
  std::string dir = temp + "/pctl-engine-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const RunResult up = docker_engine_script({"up", dir, std::to_string(ended_process())});
  ASSERT_EQ(up.exit_code, 0) << up.err;

  // A running container, as a killed run leaves them.
  const sim::EngineClient orphan(dir + "/docker.sock");
  const nlohmann::json config = {{"Image", engine_environment().image()},
                                 {"Cmd", {"sleep", "3600"}},
                                 {"HostConfig", {{"Init", true}}}};
  const sim::EngineAnswer created =
      orphan.send({"POST", "/containers/create?name=orphan", "application/json", config.dump()});
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_EQ(orphan.send({"POST", "/containers/orphan/start", "", ""}).status, 204);

  const RunResult sweep = docker_engine_script({"sweep", temp});
  EXPECT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_NE(sweep.err.find("taking down the engine a killed run left in " + dir), std::string::npos)
      << sweep.err;

  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(processes_under(dir), std::vector<std::string>{});
  EXPECT_EQ(read_file("/proc/mounts").find(dir + "/"), std::string::npos);
  // The suite's own engine belongs to this live process and is still there.
  EXPECT_EQ(engine_call("GET", "/_ping").status, 200);
}

}  // namespace
}  // namespace pctl::testing
