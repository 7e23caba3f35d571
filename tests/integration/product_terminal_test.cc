// The real program in a pseudo-terminal: the action menu, text prompts with completion, the
// masked token prompt, Cancel and Ctrl-C, and the terminal left as it was.

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

class TerminalIntegrationTest : public ProductTest {
 protected:
  /// Starts the program through a shell that records the terminal settings before and after.
  std::unique_ptr<PtyChild> start(const std::vector<std::string>& args,
                                  std::map<std::string, std::string> env = {}) {
    for (const auto& [name, value] : environment()) env.emplace(name, value);
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "stty -g > \"$0/before\"; \"$@\"; status=$?; "
                                  "stty -g > \"$0/after\"; exit $status",
                                  dir_, PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<PtyChild>(argv, 30, 100, env);
  }
  void expect_terminal_restored() {
    EXPECT_FALSE(read(dir_ + "/before").empty());
    EXPECT_EQ(read(dir_ + "/before"), read(dir_ + "/after"));
  }
};

TEST_F(TerminalIntegrationTest, MenuPicksAnActionAndTheTerminalIsRestored) {
  auto child = start({});
  ASSERT_TRUE(child->wait_for("Select one service - version: 0.1.62")) << child->output();
  child->type(std::string(11, 'j'));  // list_endpoints is the twelfth action
  child->type("\r");
  ASSERT_TRUE(child->wait_for("Selected: list_endpoints")) << child->output();
  EXPECT_TRUE(child->wait_for("|            5 | rack   |"));
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, EscapeInTheMenuChoosesNothing) {
  auto child = start({});
  ASSERT_TRUE(child->wait_for("Choose a service:")) << child->output();
  child->type("\x1b");
  EXPECT_TRUE(child->wait_for("Selected: (nothing, cancelled)")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, PromptsTakeDefaultsAndCompleteWithTab) {
  auto child = start({"-a", "list_stacks"});
  ASSERT_TRUE(child->wait_for(" >> Site (default=portainer) : ")) << child->output();
  child->type("\r");
  ASSERT_TRUE(child->wait_for(" >> Endpoint ID (default=vm01) : ")) << child->output();
  child->type("RA\t\r");  // completion ignores case
  EXPECT_TRUE(child->wait_for("|        16 | grafana   | rack       |")) << child->output();
  EXPECT_TRUE(child->wait_for("Total stacks: 2"));
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
  std::string config = read(config_path());
  EXPECT_NE(config.find("PORTAINER_ENDPOINT_ID=rack\n"), std::string::npos) << config;
  EXPECT_EQ(config.back(), '\n');  // the prompt form
}

TEST_F(TerminalIntegrationTest, PastedCrLfIsOneEnterAndBracketedPasteIsText) {
  auto child = start({"-a", "list_stacks"});
  ASSERT_TRUE(child->wait_for(" >> Site (default=portainer) : ")) << child->output();
  child->type("portainer\r\n");  // pasted without brackets: the LF must not answer the next prompt
  ASSERT_TRUE(child->wait_for(" >> Endpoint ID (default=vm01) : ")) << child->output();
  child->type("\x1b[200~ra\tck\r\n\x1b[201~");  // a bracketed paste: neither Tab nor Enter
  child->type("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7frack\r");
  EXPECT_TRUE(child->wait_for("|        16 | grafana   | rack       |")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
  std::string config = read(config_path());
  EXPECT_NE(config.find("PORTAINER_ENDPOINT_ID=rack\n"), std::string::npos) << config;
}

TEST_F(TerminalIntegrationTest, CtrlCAtAPromptLeavesTheFileAsStartUpWroteIt) {
  auto child = start({"-a", "list_stacks"});
  ASSERT_TRUE(child->wait_for(" >> Site (default=portainer) : ")) << child->output();
  child->type("po\x03");
  EXPECT_TRUE(child->wait_for("^C received \xE2\x80\x94 exiting cleanly.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
  EXPECT_NE(read(config_path()).back(), '\n');  // still the start-up form
}

TEST_F(TerminalIntegrationTest, VaultTokenIsAskedForMaskedWhenUnset) {
  auto child = start({"-a", "list_endpoints"}, {{"VAULT_TOKEN", ""}});
  ASSERT_TRUE(child->wait_for("Valult root token : ")) << child->output();
  child->type("demo-root-token\r");
  EXPECT_TRUE(child->wait_for("Connected to Vault")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_EQ(child->output().find("demo-root-token"), std::string::npos);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, CtrlCAtTheVaultTokenPromptExitsCleanly) {
  auto child = start({"-a", "list_endpoints"}, {{"VAULT_TOKEN", ""}});
  ASSERT_TRUE(child->wait_for("Valult root token : ")) << child->output();
  child->type("demo\x03");
  EXPECT_TRUE(child->wait_for("^C received \xE2\x80\x94 exiting cleanly.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_EQ(child->output().find("No Vault token"), std::string::npos);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, StackDialogSelectAllCancelAndCtrlC) {
  auto child = start({"-a", "stop_stack", "-t", "portainer", "-e", "vm01"});
  ASSERT_TRUE(child->wait_for("Choose one or more services:")) << child->output();
  child->type(" \r");  // tick "[Select ALL]", accept
  EXPECT_TRUE(child->wait_for(" >> Stacks : pihole,immich,nginx,uptime-kuma")) << child->output();
  EXPECT_TRUE(child->wait_for("Stack uptime-kuma : stopped")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
  EXPECT_NE(
      read(config_path()).find("PORTAINER_STACK=['pihole', 'immich', 'nginx', 'uptime-kuma']\n"),
      std::string::npos)
      << read(config_path());

  for (const auto& [key, said] : {std::pair<std::string, std::string>{"\x1b", "Cancelled."},
                                  {"\x03", "^C received \xE2\x80\x94 exiting cleanly."}}) {
    auto again = start({"-a", "start_stack", "-t", "portainer", "-e", "vm01"});
    ASSERT_TRUE(again->wait_for("Select Services")) << again->output();
    again->type("j ");
    again->type(key);
    EXPECT_TRUE(again->wait_for(said)) << again->output();
    EXPECT_EQ(again->wait_exit(), 0);
    expect_terminal_restored();
  }
}

TEST_F(TerminalIntegrationTest, RedeployDialogSelectAll) {
  auto child = start({"-a", "update_stack", "-t", "portainer", "-e", "m-s", "-Z"});
  ASSERT_TRUE(child->wait_for("Select one stack to update")) << child->output();
  child->type(" \r");  // tick "[Select ALL]", accept
  EXPECT_TRUE(child->wait_for("    > Updating homepage")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, CtrlCInTheRedeployDialogSendsNothingEvenForEveryStack) {
  auto child = start({"-a", "update_stack", "-t", "portainer", "-e", "m-s", "-s", "all"});
  ASSERT_TRUE(child->wait_for("Select one stack to update")) << child->output();
  child->type(" \x03");  // tick "[Select ALL]", then Ctrl-C
  EXPECT_TRUE(child->wait_for("^C received \xE2\x80\x94 exiting cleanly.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
  for (const auto& entry : sim().journal("portainer")) {
    EXPECT_EQ(entry["path"].get<std::string>().find("/webhooks/"), std::string::npos) << entry;
  }
}

TEST_F(TerminalIntegrationTest, CtrlCAtTheDebugPauseOfTheStartUpEndsTheRunCleanly) {
  auto child = start({"-a", "list_endpoints", "-t", "portainer", "--debug"});
  ASSERT_TRUE(child->wait_for("Press ENTER to continue...")) << child->output();
  // The terminal's Ctrl-C, sent to the program alone (the test's shell around it would end too).
  std::string signal_program = "pkill -INT -P " + std::to_string(child->pid());
  ASSERT_EQ(std::system(signal_program.c_str()), 0);
  EXPECT_TRUE(child->wait_for("Terminated by user")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
}

TEST_F(TerminalIntegrationTest, DeleteAsksForConfirmation) {
  auto child =
      start({"-a", "delete_stack", "-t", "portainer", "-e", "vm01", "-s", "nginx", "pihole"});
  ASSERT_TRUE(
      child->wait_for("Delete stack nginx (id 7), pihole (id 6) on endpoint vm01. Press ENTER to "
                      "continue..."))
      << child->output();
  child->type("\x04");  // end of input: nothing is deleted
  EXPECT_TRUE(child->wait_for("Deletion not confirmed; nothing was deleted.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 1);
}

// Every signal that ends the run gives the terminal back as it was: raw mode off (the settings
// the shell reads after the run are those from before it), the cursor shown, bracketed paste off.
// SIGINT is the user's Ctrl-C (status 0); the others end the run as they would end any program.
TEST_F(TerminalIntegrationTest, EndingSignalsDuringAPromptOrDialogRestoreTheTerminal) {
  struct Case {
    const char* signal;
    const char* said;
    int status;
    int number;
  };
  const Case cases[] = {
      {"INT", "Terminated by user", 0, 2},
      {"TERM", "Terminated by SIGTERM", 143, 15},
      {"HUP", "Terminated by SIGHUP", 129, 1},
      {"QUIT", "Terminated by SIGQUIT", 131, 3},
  };
  struct Point {
    const char* shows;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Point points[] = {
      {" >> Site (default=portainer) : ", {"-a", "list_stacks"}, {}},
      {"Choose a service:", {}, {}},
      // Before the start-up has set up the log and taken over SIGINT (a Ctrl-C typed here is a
      // key; one sent from outside ends the run as before, by the signal itself).
      {"Valult root token : ", {"-a", "list_endpoints"}, {{"VAULT_TOKEN", ""}}},
  };
  for (const Case& c : cases) {
    for (const Point& point : points) {
      SCOPED_TRACE(std::string(c.signal) + " at " + point.shows);
      const bool before_start_up_ended = point.env.count("VAULT_TOKEN") != 0;
      if (before_start_up_ended && c.number == 2) continue;
      auto child = start(point.args, point.env);
      ASSERT_TRUE(child->wait_for(point.shows)) << child->output();
      // A key typed here would be read as a key: the signal comes from outside, to the program
      // alone (the test's shell around it stays).
      std::string signal_program =
          std::string("pkill -") + c.signal + " -P " + std::to_string(child->pid());
      ASSERT_EQ(std::system(signal_program.c_str()), 0);
      EXPECT_TRUE(child->wait_for(c.said)) << child->output();
      EXPECT_EQ(child->wait_exit(), c.status) << child->output();
      expect_terminal_restored();
      // The last word on the cursor is "show", and on bracketed paste "off".
      const std::string& out = child->output();
      auto last = [&](const std::string& text) {
        std::size_t at = out.rfind(text);
        return at == std::string::npos ? -1 : static_cast<long>(at);
      };
      EXPECT_GT(last("\x1b[?25h"), last("\x1b[?25l")) << out;
      EXPECT_GT(last("\x1b[?2004l"), last("\x1b[?2004h")) << out;
      if (!before_start_up_ended) {
        EXPECT_NE(read(log_path()).find("Killed manually " + std::to_string(c.number) + ", "),
                  std::string::npos);
      }
    }
  }
}

// A paste whose closing mark never comes: after a quiet second the text is in the line and keys
// act again; Ctrl-C inside such a paste acts at once.
TEST_F(TerminalIntegrationTest, PasteWithoutItsClosingMarkLeavesThePromptUsable) {
  auto child = start({"-a", "list_stacks"});
  ASSERT_TRUE(child->wait_for(" >> Site (default=portainer) : ")) << child->output();
  child->type("\x1b[200~portainer\r");
  // Drawn once the paste has ended; until then it is the placeholder, dim.
  ASSERT_TRUE(child->wait_for(") : portainer")) << child->output();
  child->type("\r");
  ASSERT_TRUE(child->wait_for(" >> Endpoint ID (default=vm01) : ")) << child->output();
  child->type("\x1b[200~ra\x03");
  EXPECT_TRUE(child->wait_for("^C received \xE2\x80\x94 exiting cleanly.")) << child->output();
  EXPECT_EQ(child->wait_exit(), 0);
  expect_terminal_restored();
}

}  // namespace
}  // namespace pctl::testing
