#pragma once

// Runs the real portainerctl against portainer-sim, with its files in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/sim_process.h"

namespace pctl::testing {

inline SimOptions sim_options(const std::string& fixture = "", bool https = false) {
  SimOptions options;
  options.binary = PCTL_SIM_BINARY;
  options.fixture = fixture.empty() ? PCTL_SOURCE_DIR "/sim/fixtures/demo.json" : fixture;
  options.https = https;
  return options;
}

/// One simulator per test, and a folder for the configuration and the log.
class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pctl-it-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  SimProcess& sim() {
    if (!sim_) sim_ = std::make_unique<SimProcess>(sim_options(fixture_, https_));
    return *sim_;
  }

  /// The environment of a run: the simulator's addresses, the demo Vault token, files in dir_.
  Environment environment() {
    Environment env = base_environment();
    for (const auto& [name, value] : sim().environment()) env[name] = value;
    env["VAULT_TOKEN"] = "demo-root-token";
    env["PORTAINERCTL_CONFIG"] = config_path();
    env["PORTAINERCTL_LOG"] = log_path();
    env["PORTAINERCTL_REPO_DIR"] = dir_ + "/repo";
    return env;
  }

  RunResult run(const std::vector<std::string>& args, const Environment& env,
                const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argv{PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = run_binary(argv, env, input, std::chrono::seconds(30));
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    return result;
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, environment()); }

  /// Standard output after the start-up lines: after "Connected to Vault" and the
  /// "Configuration written" line that follows it when the file changed.
  std::string action_output(const RunResult& result) const {
    const std::string connected = "Connected to Vault\n";
    const std::string written = "Configuration written to " + config_path() + "\n";
    std::size_t at = result.out.find(connected);
    if (at == std::string::npos) return result.out;
    at += connected.size();
    if (result.out.compare(at, written.size(), written) == 0) at += written.size();
    return result.out.substr(at);
  }

  std::string config_path() const { return dir_ + "/portainer.conf"; }
  std::string log_path() const { return dir_ + "/portainer.log"; }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& path, const std::string& content) const {
    std::ofstream(path, std::ios::binary) << content;
  }

  /// "METHOD path" of every journal entry of |listener| (all listeners when empty).
  std::vector<std::string> requests(const std::string& listener = "") {
    std::vector<std::string> lines;
    for (const auto& entry : sim().journal(listener)) {
      lines.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    }
    return lines;
  }

  std::string dir_;
  std::string fixture_;
  bool https_ = false;
  std::unique_ptr<SimProcess> sim_;
};

}  // namespace pctl::testing
