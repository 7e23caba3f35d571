// A signal that ends the run while create_stack clones the compose repository: git is ended and
// the clone being made (beside the folder setting, or a dry run's in the temporary folder) is
// removed, never left behind.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "compose_repository_fixture.h"
#include "support/pty_child.h"
#include "support/silent_listener.h"

namespace pctl::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

class SignalCleanupTest : public ComposeRepositoryTest {
 protected:
};

TEST_F(SignalCleanupTest, ASignalDuringTheCloneRemovesTheCloneBeingMade) {
  struct Case {
    const char* name;
    bool typed;  // the terminal's Ctrl-C, which reaches git too; else SIGTERM to the program only
    bool dry_run;
    const char* said;
    int status;
  };
  const Case cases[] = {
      {"SIGTERM", false, false, "Terminated by SIGTERM", 143},
      {"Ctrl-C", true, false, "Terminated by user", 0},
      {"SIGTERM in a dry run", false, true, "Terminated by SIGTERM", 143},
      {"Ctrl-C in a dry run", true, true, "Terminated by user", 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener git_server;
    Environment env = stack_environment(git_server.url());
    // A folder of its own for each run: what one leaves behind does not meet the next.
    const std::string folder = dir_ + "/run" + std::to_string(++run);
    const std::string temporary = folder + "/tmp";
    fs::create_directories(temporary);
    env["TMPDIR"] = temporary;
    env["PORTAINERCTL_REPO_DIR"] = folder + "/repo";
    // The program runs under a shell that outlives it, as from a terminal: its end hangs up no
    // terminal, so git ends only if the program ends it. (The shell takes a Ctrl-C in its stride.)
    std::vector<std::string> argv{
        "/bin/sh",   "-c",        "trap : INT; \"$0\" \"$@\"; echo \"EXIT $?\"; exec sleep 60",
        PCTL_BINARY, "-a",        "create_stack",
        "-t",        "portainer", "-e",
        "vm01",      "-s",        "linkding",
        "-w",        "compose",   "-m",
        "git"};
    if (c.dry_run) argv.push_back("--dry-run");
    PtyChild child(argv, 30, 120, env);
    ASSERT_TRUE(git_server.accept_within(seconds(20))) << child.output();
    const std::string staging_folder = c.dry_run ? temporary : folder;
    const std::string staging_name = c.dry_run ? "portainerctl-clone-" : "repo.new-";
    ASSERT_EQ(entries_named(staging_folder, staging_name).size(), 1u);
    if (c.typed) {
      child.type("\x03");  // the terminal sends SIGINT to the program and git alike
    } else {
      std::string signal_program = "pkill -TERM -P " + std::to_string(child.pid());
      ASSERT_EQ(std::system(signal_program.c_str()), 0);
    }
    EXPECT_TRUE(child.wait_for(c.said)) << child.output();
    EXPECT_TRUE(child.wait_for("EXIT " + std::to_string(c.status) + "\r\n")) << child.output();
    EXPECT_TRUE(entries_named(staging_folder, staging_name).empty());
    EXPECT_FALSE(fs::exists(folder + "/repo"));
    EXPECT_TRUE(git_server.closed_within(seconds(5)));  // git was ended, not left hanging
    EXPECT_EQ(child.output().find("Cannot clone"), std::string::npos) << child.output();
  }
}

}  // namespace
}  // namespace pctl::testing
