/*
 * Drives whole runs of run_main over FakePlatform and checks standard output, standard error, exit
 * codes, the reads the fake terminal recorded, HTTP requests and file writes. RunTest points the
 * run at a config file and a token and registers the small site. Tests that need several scenarios
 * build a fresh FakePlatform for each one, copying the fixture's environment and files, because
 * fake replies without repeatedly() answer only once and output accumulates.
 * DeleteConfirmationTest calls confirm_stack_deletion directly with an ActionContext it builds by
 * hand.
 */
#include "frontend/actions.h"

#include <gtest/gtest.h>

#include "frontend/run.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/small_site.h"

namespace pctl {
namespace {

using testing::FakePlatform;

/// A whole run over fakes: configuration present, token valid, the small site behind
/// testing::kSmallSiteBase.
class RunTest : public ::testing::Test {
 protected:
  // The config file has no trailing newline, so a test can tell when a run has rewritten it.
  RunTest() {
    fake_.env.set("PORTAINERCTL_CONFIG", "/cfg/p.conf");
    fake_.env.set("VAULT_TOKEN", "root-token");
    fake_.env.set("PORTAINER_URL", testing::kSmallSiteBase);
    fake_.files.files["/cfg/p.conf"] = "PORTAINER_ENDPOINT_ID=m-s\nPORTAINER_SITE=portainer";
    testing::register_small_site(fake_.http, testing::kSmallSiteBase);
  }
  // Every call shares fake_, so output, requests and files accumulate across calls in one test.
  int run(const std::vector<std::string>& words) { return run_main(words, fake_.platform); }
  /// Standard output after the start-up lines.
  std::string action_output() const {
    std::string out = fake_.out();
    std::string marker = "Configuration written to /cfg/p.conf\n";
    auto at =
        out.rfind(marker, out.find("Connected to Vault") == std::string::npos ? std::string::npos
                                                                              : out.size());
    // Returns what follows the last "Configuration written" line, or all of standard output when
    // that line is absent.
    return at == std::string::npos ? out : out.substr(at + marker.size());
  }

  FakePlatform fake_;
};

// -L marks the run as started from a launcher, so it ends with a pause; the expected table pads
// each column to its widest cell.
TEST_F(RunTest, ListEndpointsWithLauncherPausesAfterAnEmptyLine) {
  EXPECT_EQ(run({"-a", "list_endpoints", "-L"}), 0);
  EXPECT_EQ(action_output(),
            "Unable to parse container info\nEndpoint down\n"
            "|   EndpointId | Name   |\n"
            "|--------------|--------|\n"
            "|            1 | m-s    |\n"
            "|            2 | vm01   |\n"
            "|            3 | rpi5   |\n"
            "|           39 | lab    |\n");
  // The fake terminal records each read as a kind prefix and the prompt; the leading newline is
  // the empty line printed before the pause.
  EXPECT_EQ(fake_.terminal.prompts.back(), "line:\nPress ENTER to continue...");
}

// Uses a platform of its own so the endpoint list can hold a byte that is not valid UTF-8, while
// the copied environment and files keep the config and the token.
TEST_F(RunTest, NamesThatAreNotUtf8ArePrintedWithReplacementCharacters) {
  FakePlatform fake;
  fake.env = fake_.env;
  fake.files.files = fake_.files.files;
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/endpoints")
      .reply(200, "[{\"Id\": 1, \"Name\": \"n\xe4s\", \"Status\": 2}]")
      .repeatedly();
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/stacks")
      .reply(200, "[]")
      .repeatedly();
  EXPECT_EQ(run_main({"-a", "list_endpoints"}, fake.platform), 0) << fake.err();
  // "n\xe4s" is expected with the three-byte replacement character in place of \xe4; it counts as
  // one column, so the cell pads to 7 like "m-s    ".
  EXPECT_NE(fake.out().find("|            1 | n\xEF\xBF\xBDs    |\n"), std::string::npos)
      << fake.out();
}

TEST_F(RunTest, ListStacksPausesWithoutLineBreakAndRewritesTheFile) {
  EXPECT_EQ(run({"-a", "list_stacks", "-t", "portainer", "-e", "all", "--launcher"}), 0);
  EXPECT_NE(action_output().find("Total stacks: 4\n"), std::string::npos);
  ASSERT_FALSE(fake_.terminal.prompts.empty());
  EXPECT_EQ(fake_.terminal.prompts.back(), "line:Press ENTER to continue...");
  // The command-line answers replace the endpoint m-s with all, and PORTAINER_DEPLOY_MODE is
  // added, each line ending with a newline.
  EXPECT_EQ(fake_.files.files["/cfg/p.conf"],
            "PORTAINER_ENDPOINT_ID=all\nPORTAINER_SITE=portainer\nPORTAINER_DEPLOY_MODE=git\n");
}

// "list_stack" is one letter short of a real action; the run must stop before any HTTP request,
// secret-store connection, file write or log file.
TEST_F(RunTest, UnknownActionIsOneLineAndStatus2BeforeAnythingIsContactedOrWritten) {
  const std::string before = fake_.files.files["/cfg/p.conf"];
  EXPECT_EQ(run({"-a", "list_stack"}), 2);
  EXPECT_EQ(fake_.err(),
            "Unknown action \"list_stack\"; the actions are: create_stack, delete_stack, "
            "stop_stack, start_stack, restart_service, update_service, update_containers, "
            "list_stacks, update_stack, secrets, print_all_data, list_endpoints, "
            "list_containers, stop_containers, start_containers, refresh_environment, "
            "refresh_status, update_status.\n");
  EXPECT_TRUE(fake_.http.request_lines().empty());
  EXPECT_TRUE(fake_.secret_stores.connections.empty());
  EXPECT_TRUE(fake_.files.writes.empty());
  EXPECT_EQ(fake_.files.files["/cfg/p.conf"], before);
  EXPECT_FALSE(fake_.log.opened);
}

TEST_F(RunTest, CreateStackWithoutTheRepositorySettingNamesItAndKeepsTheAnswers) {
  EXPECT_EQ(
      run({"-a", "create_stack", "-t", "portainer", "-e", "vm01", "-s", "gitea", "-w", "swarm"}),
      1);
  EXPECT_EQ(fake_.err().rfind("PORTAINER_GIT_URL is not set: ", 0), 0u) << fake_.err();
  EXPECT_TRUE(fake_.processes.ran.empty());
  // The fixture's file has no final newline, so a final '\n' shows it was rewritten with the
  // answers before the failure.
  EXPECT_EQ(fake_.files.files["/cfg/p.conf"].back(), '\n');  // the answers were kept
}

// With no words and an interactive terminal the action menu shows; print_all_data ends with 1
// because vm01's container list answers 502.
TEST_F(RunTest, MenuChoiceCancelAndCtrlC) {
  fake_.terminal.interactive = true;
  fake_.terminal.radio_answers.push_back({DialogEnd::kAccepted, "print_all_data"});
  // The small site's endpoint vm01 answers its container list with 502.
  EXPECT_EQ(run({}), 1);
  const auto& menu = fake_.terminal.shown.at(0);
  EXPECT_EQ(menu.message_or_title, "Select one service - version: 0.1.62");
  EXPECT_EQ(menu.placeholder_or_text, "Choose a service:");
  ASSERT_EQ(menu.words.size(), 18u);
  EXPECT_EQ(menu.words.front(), "create_stack");
  EXPECT_EQ(menu.words.back(), "update_status");
  EXPECT_NE(fake_.out().find("Selected: print_all_data\n"), std::string::npos);
  EXPECT_NE(fake_.out().find("\"endpoints_status\": {"), std::string::npos);

  // The cancelled menu exits 0 after saying nothing was selected.
  FakePlatform cancelled;
  cancelled.env = fake_.env;
  cancelled.files.files = {{"/cfg/p.conf", "PORTAINER_SITE=portainer"}};
  cancelled.terminal.interactive = true;
  cancelled.terminal.radio_answers.push_back({DialogEnd::kCancelled, ""});
  testing::register_small_site(cancelled.http, testing::kSmallSiteBase);
  EXPECT_EQ(run_main({}, cancelled.platform), 0);
  EXPECT_NE(cancelled.out().find("Selected: (nothing, cancelled)\n"), std::string::npos);

  // This platform has no config file; an interrupted menu still exits 0 and makes no HTTP request.
  FakePlatform interrupted;
  interrupted.env = fake_.env;
  interrupted.terminal.interactive = true;
  interrupted.terminal.radio_answers.push_back({DialogEnd::kInterrupted, ""});
  EXPECT_EQ(run_main({}, interrupted.platform), 0);
  EXPECT_NE(interrupted.out().find("^C received \xE2\x80\x94 exiting cleanly.\n"),
            std::string::npos);
  EXPECT_TRUE(interrupted.http.requests().empty());
}

TEST_F(RunTest, ListContainersSaysSoBeforeAskingAndPrintsNames) {
  // One filtered container list per stack on vm01 ("12" and authentik), selected through the
  // compose project label; these replies answer once.
  fake_.http
      .expect("GET", std::string(testing::kSmallSiteBase) +
                         "/endpoints/2/docker/containers/json?all=1&filters=%7B%22label%22%3A%20"
                         "%5B%22com.docker.compose.project%3D12%22%5D%7D")
      .reply(200, R"([{"Names": ["/12-app-1"]}])");
  fake_.http
      .expect("GET", std::string(testing::kSmallSiteBase) +
                         "/endpoints/2/docker/containers/json?all=1&filters=%7B%22label%22%3A%20"
                         "%5B%22com.docker.compose.project%3Dauthentik%22%5D%7D")
      .reply(200, "[]");
  EXPECT_EQ(run({"-a", "list_containers", "-t", "portainer", "-e", "vm01"}), 0);
  std::string out = action_output();
  // authentik's list is empty, so only 12-app-1 follows the "Getting containers" line.
  EXPECT_EQ(out.substr(out.find("Getting containers")), "Getting containers\n12-app-1\n");
}

// The dialog returns pihole before nginx; the deletion lists pihole last, while the stop keeps the
// chosen order.
TEST_F(RunTest, OnlyADeletionTakesPiholeLastFromTheStackDialog) {
  const std::pair<const char*, const char*> cases[] = {
      {"delete_stack", " >> Stacks : nginx,pihole\n"},
      {"stop_stack", " >> Stacks : pihole,nginx\n"},
  };
  for (const auto& [action, line] : cases) {
    FakePlatform fake;
    fake.env = fake_.env;
    fake.files.files = fake_.files.files;
    testing::register_small_site(fake.http, testing::kSmallSiteBase);
    fake.terminal.interactive = true;
    fake.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"pihole", "nginx"}});
    // End of input at the confirmation of a deletion: nothing is deleted; a stop is only shown.
    fake.terminal.answers.push_back(std::nullopt);
    // The exit code is ignored: only the "Stacks" line matters, and --dry-run keeps anything from
    // being changed.
    run_main({"-a", action, "-t", "portainer", "-e", "m-s", "--dry-run"}, fake.platform);
    EXPECT_NE(fake.out().find(line), std::string::npos) << action << "\n" << fake.out();
  }
}

// "-s all" expands to nginx (5) and pihole (6), the stacks of m-s; no "not found" proves no stack
// literally named all was looked up.
TEST_F(RunTest, UpdateStatusOfAllReportsEveryStackOfTheEndpointAndNoStackNamedAll) {
  for (const char* id : {"5", "6"}) {
    fake_.http
        .expect("GET", std::string(testing::kSmallSiteBase) + "/stacks/" + id +
                           "/images_status?refresh=true")
        .reply(200, std::string(R"({"Status":"updated)") + id + "\"}");
  }
  EXPECT_EQ(run({"-a", "update_status", "-t", "portainer", "-e", "m-s", "-s", "all"}), 0);
  const std::string out = action_output();
  EXPECT_NE(out.find("Stack nginx on m-s image status: {\"Status\":\"updated5\"}\n"
                     "Stack pihole on m-s image status: {\"Status\":\"updated6\"}\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
}

TEST_F(RunTest, UpdateStatusWithCheckEndsWithWhatTheStacksShow) {
  const std::string updated = R"({"Status":"updated"})";
  const std::string outdated = R"({"Status":"outdated"})";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int nginx_status;
    std::string nginx_answer;
    std::string pihole_answer;
    int code;
  };
  // Worked outcomes: a 403 for nginx gives kExitFailure even though pihole is outdated; a 500
  // counts as unknown, so pihole's outdated gives kExitOutdated; the missing stack "nope" gives
  // kExitFailure; without --check an outdated stack still exits kExitOk.
  for (const Case& c : std::vector<Case>{
           {"none outdated", {"--check"}, 200, updated, R"({"Status":"skipped"})", kExitOk},
           {"one outdated", {"--check"}, 200, updated, outdated, kExitOutdated},
           {"an error status other than 500 wins",
            {"--check"},
            403,
            R"({"message":"x"})",
            outdated,
            kExitFailure},
           {"500 is an unknown status",
            {"--check"},
            500,
            R"({"message":"x"})",
            outdated,
            kExitOutdated},
           {"a stack that is not there wins",
            {"nope", "--check"},
            200,
            updated,
            outdated,
            kExitFailure},
           {"without --check", {}, 200, updated, outdated, kExitOk},
       }) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.env = fake_.env;
    fake.files.files = fake_.files.files;
    testing::register_small_site(fake.http, testing::kSmallSiteBase);
    fake.http
        .expect("GET",
                std::string(testing::kSmallSiteBase) + "/stacks/5/images_status?refresh=true")
        .reply(c.nginx_status, c.nginx_answer);
    fake.http
        .expect("GET",
                std::string(testing::kSmallSiteBase) + "/stacks/6/images_status?refresh=true")
        .reply(200, c.pihole_answer);
    std::vector<std::string> words{"-a", "update_status", "-t",    "portainer", "-e", "m-s",
                                   "-s", "nginx",         "pihole"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run_main(words, fake.platform), c.code) << fake.out() << fake.err();
  }
}

// Standard output must hold the JSON array alone; the progress lines move to standard error.
TEST_F(RunTest, UpdateStatusWithJsonIsOneDocumentOfTheStacksAloneOnStandardOutput) {
  fake_.http
      .expect("GET", std::string(testing::kSmallSiteBase) + "/stacks/5/images_status?refresh=true")
      .reply(200, R"({"Status":"outdated","Message":""})");
  fake_.http
      .expect("GET", std::string(testing::kSmallSiteBase) + "/stacks/6/images_status?refresh=true")
      .reply(200, R"({"Status":"error","Message":"x"})");
  // A name with a control character and a byte that is not UTF-8: the listings' escapes.
  EXPECT_EQ(run({"-a", "update_status", "-t", "portainer", "-e", "m-s", "-s", "nginx", "pihole",
                 "gh\x1bost\xff", "--check", "--json"}),
            kExitFailure);
  EXPECT_EQ(fake_.out(),
            R"([{"endpoint":"m-s","stack":"nginx","id":5,"image":null,"status":"outdated",)"
            R"("check":"portainer"},)"
            R"({"endpoint":"m-s","stack":"pihole","id":6,"image":null,"status":"unknown",)"
            R"("reason":"error","check":"portainer"},)"
            R"({"endpoint":"m-s","stack":"gh\u001bost\ufffd","id":null,"image":null,)"
            R"("status":"failed","reason":"stack not found"}])"
            "\n");
  EXPECT_NE(fake_.err().find("Stack nginx on m-s image status: "), std::string::npos)
      << fake_.err();
  EXPECT_NE(fake_.err().find("Connected to Vault"), std::string::npos) << fake_.err();
}

// refresh_environment makes no document, so --json leaves standard output empty.
TEST_F(RunTest, JsonWithAnActionWithoutADocumentOnlyMovesTheLinesToStandardError) {
  EXPECT_EQ(run({"-a", "refresh_environment", "--json"}), kExitOk);
  EXPECT_EQ(fake_.out(), "");
  EXPECT_NE(fake_.err().find("Connected to Vault"), std::string::npos) << fake_.err();
}

// --check is refused with kExitUsage before any HTTP request and before the connection line is
// printed.
TEST_F(RunTest, CheckWithAnotherActionIsRefusedAtStart) {
  EXPECT_EQ(run({"-a", "list_stacks", "-t", "portainer", "-e", "all", "--check"}), kExitUsage);
  EXPECT_EQ(fake_.err(),
            "--check is taken only by the actions update_containers, update_service and "
            "update_status, not by \"list_stacks\".\n");
  EXPECT_TRUE(fake_.http.request_lines().empty());
  EXPECT_EQ(fake_.out().find("Connected to Vault"), std::string::npos);

  // An action chosen in the menu is refused before the client is built.
  FakePlatform menu;
  menu.env = fake_.env;
  menu.files.files = fake_.files.files;
  testing::register_small_site(menu.http, testing::kSmallSiteBase);
  menu.terminal.interactive = true;
  menu.terminal.radio_answers.push_back({DialogEnd::kAccepted, "list_endpoints"});
  EXPECT_EQ(run_main({"--check"}, menu.platform), kExitUsage);
  EXPECT_NE(menu.err().find("not by \"list_endpoints\""), std::string::npos) << menu.err();
  EXPECT_TRUE(menu.http.request_lines().empty());
}

TEST_F(RunTest, WaitAndRollbackWithAnotherActionAreRefusedAtStart) {
  for (const char* option : {"--wait", "--rollback", "--roll"}) {
    FakePlatform fake;
    fake.env = fake_.env;
    fake.files.files = fake_.files.files;
    testing::register_small_site(fake.http, testing::kSmallSiteBase);
    EXPECT_EQ(
        run_main({"-a", "create_stack", "-t", "portainer", "-e", "m-s", option}, fake.platform),
        kExitUsage)
        << option;
    // The short form --roll is expected to be reported under the name --rollback.
    const std::string named = std::string(option) == "--wait" ? "--wait" : "--rollback";
    EXPECT_EQ(fake.err(),
              named +
                  " is taken only by the actions update_containers, update_service, "
                  "update_stack, start_stack and stop_stack, not by \"create_stack\".\n");
    EXPECT_TRUE(fake.http.request_lines().empty());
  }
}

// Only an Enter typed on a terminal once the question shows confirms a deletion: not a line that
// a pipe holds, nor keys typed ahead for an earlier question, nor the end of input.
TEST(DeleteConfirmationTest, OnlyAFreshEnterOnATerminalConfirms) {
  // ends_with stays empty when the deletion was confirmed; prompts are the reads the fake terminal
  // is expected to record, in order.
  struct Case {
    const char* what;
    bool interactive;
    std::deque<std::optional<std::string>> answers;
    std::size_t typed_ahead;
    std::optional<int> ends_with;  // none: confirmed
    std::vector<std::string> prompts;
  };
  // Arguments "12", "nginx" and "7" give two entries: "7" is the id of stack 12 on vm01 and is not
  // listed twice, and nginx lives on m-s, so it is not found on vm01.
  const std::string question =
      "line:\nDelete stack 12 (id 7), nginx (not found) on endpoint vm01. Press ENTER to "
      "continue...";
  // On a pipe the run stops with kExitUsage before any prompt; on a terminal the typed-ahead input
  // is dropped first ("drop:"), and only a line read after the question confirms, whatever its
  // text.
  const Case cases[] = {
      {"a line on a pipe", false, {""}, 0, kExitUsage, {}},
      {"an Enter typed ahead, then the end of input",
       true,
       {"", std::nullopt},
       1,
       kExitFailure,
       {"drop:", question}},
      {"an Enter typed ahead, then a fresh one",
       true,
       {"", "typed text is ignored"},
       1,
       std::nullopt,
       {"drop:", question}},
      {"the end of input", true, {}, 0, kExitFailure, {"drop:", question}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    Args args;
    args.stack = std::vector<std::string>{"12", "nginx", "7"};
    args.endpoint_id = "vm01";
    Config config;
    // The environment is empty, so the site is registered under the address the client is expected
    // to use without PORTAINER_URL.
    testing::register_small_site(fake.http, "https://127.0.0.1:9443/api");
    testing::FakeSecretStore store;
    args.client = &store;
    PortainerApi client("portainer", args, fake.platform, read_settings(fake.platform.env));
    ActionContext context{args, config, "/c", client, fake.platform};
    fake.terminal.interactive = c.interactive;
    fake.terminal.answers = c.answers;
    fake.terminal.typed_ahead = c.typed_ahead;
    std::optional<int> ended;
    // Both ExitRequest and FatalError record the code; a FatalError must also carry the message
    // asking for --yes.
    try {
      DeletionPlan plan = confirm_stack_deletion(context);
      ASSERT_EQ(plan.entries.size(), 2u);
      EXPECT_EQ(plan.entries[0].id, Id{7});
    } catch (const ExitRequest& request) {
      ended = request.code;
    } catch (const FatalError& error) {
      ended = error.code();
      EXPECT_EQ(std::string(error.what()),
                "The confirmation of the deletion is missing: give it with --yes (standard input "
                "is not a terminal to ask for it).");
    }
    EXPECT_EQ(ended, c.ends_with);
    EXPECT_EQ(fake.terminal.prompts, c.prompts);
  }
}

}  // namespace
}  // namespace pctl
