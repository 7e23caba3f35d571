/*
 * Brings the suite's Docker Engine up and down through scripts/docker-engine and gives the tests a
 * client for it. SetUp either marks the suite skipped from PCTL_SKIP_ENGINE or runs bring_up,
 * which sweeps away leftover engines, makes a temporary folder, runs "up" and reads docker_host
 * and image from its output. Any failure leaves a reason in unavailable_, which the fixtures check
 * in order to skip. engine_call and engine_container_states use the EngineClient created at the
 * end of bring_up, so they need a successful SetUp.
 */
#include "engine_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/sim_process.h"

namespace pctl::testing {
namespace {

constexpr const char* kSkipHint = "PCTL_SKIP_ENGINE=1 skips only this suite";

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

}  // namespace

RunResult docker_engine_script(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PCTL_SOURCE_DIR "/scripts/docker-engine"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_binary(argv, base_environment(), std::nullopt, std::chrono::seconds(90));
}

void EngineEnvironment::SetUp() {
  const char* skip = std::getenv("PCTL_SKIP_ENGINE");
  if (skip != nullptr && std::string(skip) == "1") {
    skipped_ = true;
    unavailable_ = "PCTL_SKIP_ENGINE=1: the real-engine suite is skipped";
    return;
  }
  bring_up();
  // A missing engine fails the suite rather than skipping it, and the message says how to skip it
  // on purpose.
  if (!unavailable_.empty()) {
    unavailable_ = "no real Docker Engine for this suite: " + unavailable_ + "; " + kSkipHint;
    GTEST_FAIL() << unavailable_;
  }
}

// scripts/docker-engine checks what it needs (root, the programs, a kernel that runs dockerd) and
// says what is missing in its last line.
// An engine whose suite was killed is still running: it is taken down first.
void EngineEnvironment::bring_up() {
  const std::string temp = std::filesystem::temp_directory_path().string();
  const RunResult sweep = docker_engine_script({"sweep", temp});
  if (sweep.exit_code != 0) {
    unavailable_ = last_line(sweep.err);
    return;
  }
  // mkdtemp fills in the XXXXXX in place, so the pattern becomes the new folder's path.
  std::string pattern = temp + "/pctl-engine-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    unavailable_ = "cannot make a temporary folder";
    return;
  }
  dir_ = pattern;
  RunResult up = docker_engine_script({"up", dir_, std::to_string(::getpid())});
  if (up.exit_code != 0) {
    unavailable_ =
        up.timed_out ? "scripts/docker-engine up did not finish in 90 s" : last_line(up.err);
    return;
  }
  // Only "docker_host=" and "image=" lines count, and a value is everything after the first '=';
  // if a name appears twice, the later line wins.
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
  // dir_ is set as soon as the folder exists, so "down" also runs after a failed "up", and
  // clearing it means a second TearDown does nothing.
  if (dir_.empty()) return;
  RunResult down = docker_engine_script({"down", dir_});
  EXPECT_EQ(down.exit_code, 0) << "scripts/docker-engine down " << dir_ << ": " << down.err;
  dir_.clear();
}

EngineEnvironment& engine_environment() {
  // The object is never deleted here, so every caller gets the same object for the life of the
  // process.
  static EngineEnvironment* environment = new EngineEnvironment;
  return *environment;
}

sim::EngineAnswer engine_call(const std::string& method, const std::string& target,
                              const std::string& json_body) {
  // A content type is sent only when there is a body.
  sim::EngineRequest request{method, target, json_body.empty() ? "" : "application/json",
                             json_body};
  sim::EngineAnswer answer = engine_environment().engine().send(request);
  // Status 0 means no answer at all; it is recorded as a nonfatal failure, and the answer is still
  // returned to the caller.
  EXPECT_NE(answer.status, 0) << method << " " << target << ": " << answer.error;
  return answer;
}

std::map<std::string, std::string> engine_container_states() {
  std::map<std::string, std::string> states;
  const sim::EngineAnswer answer = engine_call("GET", "/containers/json?all=1");
  // On any status other than 200 the caller gets an empty map along with the failure.
  if (answer.status != 200) {
    ADD_FAILURE() << "GET /containers/json: " << answer.status << " " << answer.body;
    return states;
  }
  for (const auto& container : nlohmann::json::parse(answer.body)) {
    std::string name = container["Names"][0].get<std::string>();
    // Only the container's first name is used, without Docker's leading '/'.
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    states[name] = container["State"].get<std::string>();
  }
  return states;
}

}  // namespace pctl::testing
