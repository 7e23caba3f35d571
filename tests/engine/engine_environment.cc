#include "engine_environment.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/sim_process.h"

namespace pctl::testing {
namespace {

constexpr const char* kSkipHint = "PCTL_SKIP_ENGINE=1 skips only this suite";

const char* const kPrograms[] = {
    "dockerd", "docker", "docker-registry", "busybox", "unshare", "nsenter", "curl", "ip"};

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool kernel_has_overlayfs() {
  std::ifstream filesystems("/proc/filesystems");
  std::string line;
  while (std::getline(filesystems, line)) {
    if (line.find("\toverlay") != std::string::npos) return true;
  }
  return false;
}

/// The last non-empty line of |text|.
std::string last_line(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

RunResult docker_engine_script(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PCTL_SOURCE_DIR "/scripts/docker-engine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_binary(argv, base_environment(), std::nullopt, std::chrono::seconds(90));
}

}  // namespace

std::string EngineEnvironment::missing_prerequisite() {
  if (::geteuid() != 0) return "it needs root (dockerd and a network namespace)";
  std::string missing;
  for (const char* program : kPrograms) {
    if (!on_path(program)) missing += std::string(missing.empty() ? "" : ", ") + program;
  }
  if (!missing.empty()) {
    return "missing " + missing +
           " (scripts/install-deps installs docker.io, docker-registry and busybox-static)";
  }
  if (!kernel_has_overlayfs()) return "the kernel has no overlayfs";
  return "";
}

void EngineEnvironment::SetUp() {
  const char* skip = std::getenv("PCTL_SKIP_ENGINE");
  if (skip != nullptr && std::string(skip) == "1") {
    skipped_ = true;
    unavailable_ = "PCTL_SKIP_ENGINE=1: the real-engine suite is skipped";
    return;
  }
  bring_up();
  if (!unavailable_.empty()) {
    unavailable_ = "no real Docker Engine for this suite: " + unavailable_ + "; " + kSkipHint;
    GTEST_FAIL() << unavailable_;
  }
}

void EngineEnvironment::bring_up() {
  if (std::string missing = missing_prerequisite(); !missing.empty()) {
    unavailable_ = missing;
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "pctl-engine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    unavailable_ = "cannot make a temporary folder";
    return;
  }
  dir_ = pattern;
  RunResult up = docker_engine_script({"up", dir_});
  if (up.exit_code != 0) {
    unavailable_ =
        up.timed_out ? "scripts/docker-engine up did not finish in 90 s" : last_line(up.err);
    return;
  }
  std::istringstream lines(up.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    if (name == "docker_host") docker_host_ = line.substr(equals + 1);
    if (name == "image") image_ = line.substr(equals + 1);
  }
  const std::string socket_path = sim::engine_socket_path(docker_host_);
  if (socket_path.empty() || image_.empty()) {
    unavailable_ = "scripts/docker-engine up printed no docker_host or image";
    return;
  }
  engine_.emplace(socket_path);
}

void EngineEnvironment::TearDown() {
  if (dir_.empty()) return;
  RunResult down = docker_engine_script({"down", dir_});
  EXPECT_EQ(down.exit_code, 0) << "scripts/docker-engine down " << dir_ << ": " << down.err;
  dir_.clear();
}

EngineEnvironment& engine_environment() {
  static EngineEnvironment* environment = new EngineEnvironment;
  return *environment;
}

sim::EngineAnswer engine_call(const std::string& method, const std::string& target,
                              const std::string& json_body) {
  sim::EngineRequest request{method, target, json_body.empty() ? "" : "application/json",
                             json_body};
  sim::EngineAnswer answer = engine_environment().engine().send(request);
  EXPECT_NE(answer.status, 0) << method << " " << target << ": " << answer.error;
  return answer;
}

std::map<std::string, std::string> engine_container_states() {
  std::map<std::string, std::string> states;
  const sim::EngineAnswer answer = engine_call("GET", "/containers/json?all=1");
  if (answer.status != 200) {
    ADD_FAILURE() << "GET /containers/json: " << answer.status << " " << answer.body;
    return states;
  }
  for (const auto& container : nlohmann::json::parse(answer.body)) {
    std::string name = container["Names"][0].get<std::string>();
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    states[name] = container["State"].get<std::string>();
  }
  return states;
}

}  // namespace pctl::testing
