#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/local_platform.h"

namespace pctl {
namespace {

/// Whether |pid| has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

TEST(SpawnProcessesTest, TheEnvironmentGetsTheGivenVariablesAndNoCommandLineHoldsThem) {
  SpawnProcesses processes;
  ::setenv("PCTL_PROCESS_TEST_KEPT", "kept", 1);
  ProcessOptions options;
  options.environment = {{"PCTL_PROCESS_TEST_VALUE", "a b'c"}, {"HOME", "/elsewhere"}};
  const ProcessResult result = processes.run_collecting_errors(
      {"sh", "-c",
       "printf '%s|%s|%s|%s' \"$PCTL_PROCESS_TEST_VALUE\" \"$HOME\" \"$PCTL_PROCESS_TEST_KEPT\" "
       "\"$(env | grep -c '^HOME=')\" >&2; exit 3"},
      options);
  ::unsetenv("PCTL_PROCESS_TEST_KEPT");
  EXPECT_EQ(result.status, 3);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.errors, "a b'c|/elsewhere|kept|1");
}

// A program past its deadline is killed with what it started, also a process that keeps its
// standard error open: the run returns at the deadline, not when the last of them would end.
TEST(SpawnProcessesTest, PastTheDeadlineTheProgramAndWhatItStartedAreKilled) {
  const std::string pid_file =
      (std::filesystem::temp_directory_path() / ("pctl-pid-" + std::to_string(::getpid())))
          .string();
  SpawnProcesses processes;
  ProcessOptions options;
  options.deadline = std::chrono::milliseconds(500);
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult result = processes.run_collecting_errors(
      {"sh", "-c", "sleep 30 & echo $! > '" + pid_file + "'; echo waiting >&2; sleep 30"}, options);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status, 128 + SIGKILL);
  EXPECT_EQ(result.errors, "waiting\n");
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(3));

  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  std::filesystem::remove(pid_file);
  ASSERT_GT(background, 0);
  for (int i = 0; i < 100 && !ended(background); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(background));
}

}  // namespace
}  // namespace pctl
