// The portainer-sim program: its command line and its refusal of a malformed fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/sim_process.h"

namespace pctl::testing {
namespace {

TEST(ProgramTest, MalformedFixtureIsRefusedWithFilePlaceAndReason) {
  // A fixed name in the temporary directory. The status given as a string is what must be refused.
  const std::string path =
      (std::filesystem::temp_directory_path() / "portainer-sim-bad-fixture.json").string();
  {
    // The inner block closes the stream, so the file is complete on disk before the program reads
    // it.
    std::ofstream out(path);
    out << R"({"endpoints": [{"id": 1, "name": "a", "status": "up"}]})";
  }
  RunResult result = run_binary({PCTL_SIM_BINARY, "--fixture", path}, base_environment(),
                                std::nullopt, std::chrono::seconds(20));
  // The file is removed right after the run, before any expectation is checked.
  std::remove(path.c_str());
  EXPECT_EQ(result.exit_code, 2);
  // The line is the program name, "fixture refused", and then FixtureError::describe() output with
  // the path first: path, place, reason.
  EXPECT_EQ(result.err, "portainer-sim: fixture refused: " + path +
                            ": /endpoints/0/status: expected an integer, found a string\n");
  EXPECT_EQ(result.out, "");
}

TEST(ProgramTest, UsageErrorsExitWithTwo) {
  // No fixture option, a port that is not a number, and an unknown edition are each usage errors.
  // Each gets exit code 2 and some text on stderr.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PCTL_SIM_BINARY},
        std::vector<std::string>{PCTL_SIM_BINARY, "--fixture", "x", "--portainer-port", "ab"},
        std::vector<std::string>{PCTL_SIM_BINARY, "--fixture", "x", "--edition", "ee"}}) {
    RunResult result = run_binary(args, base_environment(), std::nullopt, std::chrono::seconds(20));
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_FALSE(result.err.empty());
  }
}

TEST(ProgramTest, EngineOptionsThatNameNoEngineOrNoEndpointAreRefused) {
  const std::string fixture = PCTL_SOURCE_DIR "/sim/fixtures/demo.json";
  const struct {
    std::string engine;
    std::string error;
    std::string option = "--engine";
  } cases[] = {
      {"vm01=tcp://127.0.0.1:2375",
       "portainer-sim: --engine: 'vm01=tcp://127.0.0.1:2375' is not "
       "NAME=unix:///path/docker.sock\n"},
      {"vm01", "portainer-sim: --engine: 'vm01' is not NAME=unix:///path/docker.sock\n"},
      {"=unix:///run/docker.sock",
       "portainer-sim: --engine: '=unix:///run/docker.sock' is not "
       "NAME=unix:///path/docker.sock\n"},
      {"vm01=unix://relative.sock",
       "portainer-sim: --engine: 'vm01=unix://relative.sock' is not "
       "NAME=unix:///path/docker.sock\n"},
      {"nowhere=unix:///run/docker.sock",
       "portainer-sim: --engine: the fixture has no endpoint named 'nowhere'\n"},
      {"https://git.test/a.git",
       "portainer-sim: --git-mirror: 'https://git.test/a.git' is not URL=/absolute/path\n",
       "--git-mirror"},
      {"=/srv/a.git", "portainer-sim: --git-mirror: '=/srv/a.git' is not URL=/absolute/path\n",
       "--git-mirror"},
      {"https://git.test/a.git=srv/a.git",
       "portainer-sim: --git-mirror: 'https://git.test/a.git=srv/a.git' is not "
       "URL=/absolute/path\n",
       "--git-mirror"},
  };
  for (const auto& c : cases) {
    // Each refusal must exit with 2, print exactly one stderr line and leave stdout empty.
    RunResult result = run_binary({PCTL_SIM_BINARY, "--fixture", fixture, c.option, c.engine},
                                  base_environment(), std::nullopt, std::chrono::seconds(20));
    EXPECT_EQ(result.exit_code, 2) << c.engine;
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
}

TEST(ProgramTest, PortInUseIsReported) {
  SimOptions options;
  options.binary = PCTL_SIM_BINARY;
  options.fixture = PCTL_SOURCE_DIR "/sim/fixtures/demo.json";
  SimProcess first(options);
  const std::string url = first.vault_addr();
  const std::string port = url.substr(url.rfind(':') + 1);
  RunResult second =
      run_binary({PCTL_SIM_BINARY, "--fixture", options.fixture, "--vault-port", port},
                 base_environment(), std::nullopt, std::chrono::seconds(20));
  // A busy port gives exit code 1, unlike the 2 given for usage and fixture errors.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.err;
}

}  // namespace
}  // namespace pctl::testing
