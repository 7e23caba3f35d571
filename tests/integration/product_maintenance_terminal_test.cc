// The update dialog of the real program in a pseudo-terminal, reached from the action menu: the
// status lines hide the cursor, and every way out shows it again.

#include <csignal>

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

class MaintenanceTerminalTest : public ProductTest {
 protected:
  std::unique_ptr<PtyChild> start(const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : environment()) env.emplace(name, value);
    std::vector<std::string> argv{PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PtyChild>(argv, 30, 120, env);
  }
};

TEST_F(MaintenanceTerminalTest, CheckOnlyFromTheMenuReportsAndShowsTheCursorAgain) {
  auto child = start({"-t", "portainer", "-e", "vm01"});
  ASSERT_TRUE(child->wait_for("Select one service - version: 0.1.62")) << child->output();
  child->type(std::string(6, 'j'));  // update_containers is the seventh action
  child->type("\r");
  ASSERT_TRUE(child->wait_for("[Check Only]")) << child->output();
  child->type(" j \r");  // tick [Check Only] and [Select ALL]
  ASSERT_TRUE(child->wait_for("Checking for updates only...")) << child->output();
  EXPECT_TRUE(child->wait_for("No notification sent: GOTIFY_TOKEN is not set.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  const std::string& out = child->output();
  EXPECT_NE(out.find("\x1b[4mpihole-pihole-1"), std::string::npos) << out;  // outdated
  EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l"));
  EXPECT_TRUE(sim().journal("gotify").empty());
}

TEST_F(MaintenanceTerminalTest, CancelledUpdateDialogSendsNothing) {
  auto child = start({"-a", "update_service", "-t", "portainer", "-e", "m-s"});
  ASSERT_TRUE(child->wait_for("[Select ALL]")) << child->output();
  child->type("\x1b");
  EXPECT_TRUE(child->wait_for("Cancelled.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  for (const auto& entry : sim().journal("portainer")) {
    EXPECT_EQ(entry["path"].get<std::string>().find("image_status"), std::string::npos);
  }
}

// A service manager's SIGTERM while the status lines have the cursor hidden: the cursor is shown
// again and the run ends as the signal would end any program.
TEST_F(MaintenanceTerminalTest, TerminationWhileTheCursorIsHiddenShowsItAgain) {
  sim().add_fault({{"path", "/api/docker/*/containers/*/image_status"}, {"delay_ms", 20000}});
  auto child =
      start({"-a", "update_containers", "-t", "portainer", "-e", "vm01", "--service-id", "all"});
  ASSERT_TRUE(child->wait_for("\x1b[?25l")) << child->output();
  child->signal(SIGTERM);
  EXPECT_TRUE(child->wait_for("Terminated by SIGTERM")) << child->output();
  EXPECT_EQ(child->wait_exit(), 143);
  const std::string& out = child->output();
  EXPECT_GT(out.rfind("\x1b[?25h"), out.rfind("\x1b[?25l")) << out;
  EXPECT_NE(read(log_path()).find("Killed manually 15, main thread in "), std::string::npos);
}

}  // namespace
}  // namespace pctl::testing
