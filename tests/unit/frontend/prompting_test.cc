/*
 * Tests prompt_missing_args, which asks on the terminal for each listed field that Args lacks,
 * stores the answers in Args and the Config, and writes the config file. The PromptingTest fixture
 * builds a FakePlatform with an interactive terminal and the small test site registered on its
 * fake HTTP. It also sets a fake secret store on Args, pre-fills the Config with endpoint, stack,
 * stack mode and site, and builds a PortainerApi client. Scripted text and checkbox answers are
 * queued before each prompt call and consumed in order. prompt() turns the two ways prompting ends
 * a run, ExitRequest and FatalError, into status codes, and out() shows only the output written
 * after baseline_out_.
 */
#include "frontend/prompting.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "frontend/actions.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/small_site.h"

namespace pctl {
namespace {

using testing::FakePlatform;

// The path the config file is written to in the fake file store; tests read it back from
// fake_.files.
constexpr const char* kConfigPath = "/cfg/portainer.conf";

// Each field pairs its key with its label. The label appears in " >> Label : " prompts and in the
// missing-field errors.
const FieldToAsk kSite{"site", "Site"};
const FieldToAsk kEndpoint{"endpoint_id", "Endpoint ID"};
const FieldToAsk kStack{"stack", "Stack name or ID"};
const FieldToAsk kStackMode{"stack_mode", "Stack mode (swarm or compose)"};

class PromptingTest : public ::testing::Test {
 protected:
  // The client is built last because it reads settings from the environment set above and needs
  // the store already set on args_. The output baseline is taken after construction, so whatever
  // setup printed stays out of out().
  PromptingTest() {
    fake_.env.set("PORTAINER_URL", testing::kSmallSiteBase);
    fake_.terminal.interactive = true;
    testing::register_small_site(fake_.http, testing::kSmallSiteBase);
    args_.client = &store_;
    config_.set("PORTAINER_ENDPOINT_ID", std::string("m-s"));
    config_.set("PORTAINER_STACK", std::string("my_stack"));
    config_.set("PORTAINER_STACK_MODE", std::string("swarm"));
    config_.set("PORTAINER_SITE", std::string("portainer"));
    client_ = std::make_unique<PortainerApi>("portainer", args_, fake_.platform,
                                             read_settings(fake_.platform.env));
    baseline_out_ = fake_.out().size();
  }

  /// Runs the prompting; returns the exit status it ended the run with, or -1 when it returned.
  int prompt(const std::vector<FieldToAsk>& fields, PiholePlace pihole = PiholePlace::kFirst) {
    // A new context on each call refers to the fixture members, so edits to args_ or config_
    // between calls take effect.
    ActionContext context{args_, config_, kConfigPath, *client_, fake_.platform};
    try {
      // A FatalError keeps its message in fatal_ for later checks. ExitRequest gives only a code.
      prompt_missing_args(context, fields, pihole);
    } catch (const ExitRequest& request) {
      return request.code;
    } catch (const FatalError& error) {
      fatal_ = error.what();
      return error.code();
    }
    return -1;
  }
  std::string out() const { return fake_.out().substr(baseline_out_); }
  void answer_text(const std::string& text) {
    fake_.terminal.text_answers.push_back({DialogEnd::kAccepted, text});
  }
  void tick(std::vector<std::string> values) {
    fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, std::move(values)});
  }

  FakePlatform fake_;
  testing::FakeSecretStore store_;
  Args args_;
  Config config_;
  std::unique_ptr<PortainerApi> client_;
  std::size_t baseline_out_ = 0;
  std::string fatal_;
};

// With only a lower-case "portainer_site" key, the site default still comes from it, so the empty
// first answer takes "portainer". The endpoint has no default, so an empty answer asks again with
// the same message. "vm01" then goes into both Args and the config under the upper-case key.
TEST_F(PromptingTest, HandEditedLowerCaseKeyIsTheDefaultAndAnEmptyAnswerWithoutOneIsAskedAgain) {
  config_ = Config();
  config_.set("portainer_site", std::string("portainer"));
  answer_text("");  // takes the default found under the lower-case key
  answer_text("");  // the endpoint has no default: asked again
  answer_text("vm01");
  EXPECT_EQ(prompt({kSite, kEndpoint}), -1) << fatal_;
  EXPECT_EQ(args_.site, "portainer");
  EXPECT_EQ(args_.endpoint_id, "vm01");
  ASSERT_EQ(fake_.terminal.shown.size(), 3u);
  EXPECT_EQ(fake_.terminal.shown[0].placeholder_or_text, "portainer");
  EXPECT_EQ(fake_.terminal.shown[1].message_or_title, " >> Endpoint ID : ");
  EXPECT_EQ(fake_.terminal.shown[2].message_or_title, " >> Endpoint ID : ");
  EXPECT_EQ(config_.text("PORTAINER_ENDPOINT_ID"), "vm01");
}

// Fields given on the command line ask and print nothing, yet the file is still written with the
// config's own values in insertion order. The given nginx does not replace my_stack there.
TEST_F(PromptingTest, GivenFieldsAskNothingButTheFileIsRewrittenInPromptForm) {
  args_.site = "portainer";
  args_.endpoint_id = "m-s";
  args_.stack = std::vector<std::string>{"nginx"};
  EXPECT_EQ(prompt({kSite, kEndpoint, kStack}), -1);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(fake_.terminal.shown.empty());
  EXPECT_EQ(fake_.files.files[kConfigPath],
            "PORTAINER_ENDPOINT_ID=m-s\nPORTAINER_STACK=my_stack\nPORTAINER_STACK_MODE=swarm\n"
            "PORTAINER_SITE=portainer\n");
}

TEST_F(PromptingTest, TheStackListIsAskedForAgainOnlyAfterTheUserWasAsked) {
  // Counts the GET /stacks requests sent so far. The difference before and after get_stacks shows
  // whether the client fetched again.
  auto stack_lists_asked = [&] {
    const auto lines = fake_.http.request_lines();
    return std::count(lines.begin(), lines.end(),
                      std::string("GET ") + testing::kSmallSiteBase + "/stacks");
  };
  args_.site = "portainer";
  EXPECT_EQ(prompt({kSite}), -1) << fatal_;
  auto asked = stack_lists_asked();
  client_->get_stacks();
  EXPECT_EQ(stack_lists_asked(), asked);  // nothing asked: the list loaded at the start holds

  // This prompt did ask the user. Afterwards the kept list no longer serves, and the next
  // get_stacks sends one more request.
  answer_text("vm01");  // the user may answer after a while
  EXPECT_EQ(prompt({kEndpoint}), -1) << fatal_;
  asked = stack_lists_asked();
  client_->get_stacks();
  EXPECT_EQ(stack_lists_asked(), asked + 1);
}

// The configured value shows in the message as "(default=...)" and as the placeholder. The words
// are the completions offered: the site names, the endpoint names, and the two known modes. An
// answer keeps its surrounding blanks, so " vm01 " is stored as typed in Args and in the file.
TEST_F(PromptingTest, TextPromptsShowDefaultsAndCompletionsAndKeepBlanks) {
  answer_text("");         // site: the default
  answer_text(" vm01 ");   // endpoint: blanks kept
  answer_text("compose");  // stack mode
  EXPECT_EQ(prompt({kSite, kEndpoint, kStackMode}), -1);
  const auto& shown = fake_.terminal.shown;
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].message_or_title, " >> Site (default=portainer) : ");
  EXPECT_EQ(shown[0].placeholder_or_text, "portainer");
  EXPECT_EQ(shown[0].words, (std::vector<std::string>{"portainer", "port"}));
  EXPECT_EQ(shown[1].message_or_title, " >> Endpoint ID (default=m-s) : ");
  EXPECT_EQ(shown[1].words, (std::vector<std::string>{"m-s", "vm01", "rpi5", "lab"}));
  EXPECT_EQ(shown[2].words, (std::vector<std::string>{"swarm", "compose"}));
  EXPECT_EQ(args_.site, "portainer");
  EXPECT_EQ(args_.endpoint_id, " vm01 ");
  EXPECT_EQ(fake_.files.files[kConfigPath],
            "PORTAINER_ENDPOINT_ID= vm01 \nPORTAINER_STACK=my_stack\n"
            "PORTAINER_STACK_MODE=compose\nPORTAINER_SITE=portainer\n");
  EXPECT_EQ(store_.reads.size(), 1u);  // accepting the configured site switches nothing
}

// "port" differs from the configured site, so the client reads the "port" token from the store and
// switches to it. The endpoint default then comes from the new site (vm01) instead of the
// configured m-s, and the empty answer takes that default.
TEST_F(PromptingTest, AnsweringAnotherSiteSwitchesTheClientAndResetsTheEndpoint) {
  answer_text("port");
  answer_text("");
  EXPECT_EQ(prompt({kSite, kEndpoint}), -1);
  EXPECT_EQ(store_.reads.back(), "port/token#value");
  EXPECT_EQ(client_->token, "ptr_second");
  EXPECT_EQ(fake_.terminal.shown[1].message_or_title, " >> Endpoint ID (default=vm01) : ");
  EXPECT_EQ(args_.endpoint_id, "vm01");
  EXPECT_EQ(config_.text("PORTAINER_SITE"), "port");
}

// The site changes while the endpoint came from the command line. Prompting prints "refreshing
// environment", and because the endpoint was not asked, the second dialog is the stack list of
// that endpoint on the new site.
TEST_F(PromptingTest, SiteSwitchWithCommandLineEndpointRefreshesAndOffersThatEndpointsStacks) {
  args_.endpoint_id = "m-s";
  answer_text("port");
  tick({"nginx"});
  EXPECT_EQ(prompt({kSite, kEndpoint, kStack}), -1);
  EXPECT_NE(out().find("refreshing environment\n"), std::string::npos);
  EXPECT_EQ(fake_.terminal.shown[1].words,
            (std::vector<std::string>{"[Select ALL]", "nginx", "pihole"}));
}

// Each case resets stack and moves the output baseline, so it sees only its own line. With kFirst,
// pihole is printed first; with kLast, it is printed last, whatever the tick order. "__ALL__"
// selects every stack.
TEST_F(PromptingTest, StackSelectionOrderAndPiholeRule) {
  struct Case {
    PiholePlace pihole;
    std::vector<std::string> ticked;
    std::string printed;
  };
  const Case cases[] = {
      {PiholePlace::kLast, {"pihole", "nginx"}, " >> Stacks : nginx,pihole\n"},
      {PiholePlace::kFirst, {"nginx", "pihole"}, " >> Stacks : pihole,nginx\n"},
      {PiholePlace::kFirst, {"nginx", "__ALL__"}, " >> Stacks : pihole,nginx\n"},
      {PiholePlace::kFirst, {}, " >> Stacks : \n"},
  };
  for (const auto& c : cases) {
    args_.stack.reset();
    baseline_out_ = fake_.out().size();
    tick(c.ticked);
    args_.endpoint_id = "m-s";
    EXPECT_EQ(prompt({kStack}, c.pihole), -1);
    EXPECT_EQ(out(), c.printed);
    EXPECT_EQ(fake_.terminal.shown.back().message_or_title, "Select Services");
    EXPECT_EQ(fake_.terminal.shown.back().placeholder_or_text, "Choose one or more services:");
  }
  // The last case ticked nothing, so the stored list is empty and written as "[]".
  EXPECT_EQ(config_.text("PORTAINER_STACK"), "[]");
}

// For create_stack, the dialog offers the catalogue minus the stacks already on the endpoint. On
// m-s, removing nginx and pihole leaves 49 names plus [Select ALL], which is 50. On rpi5, which
// has no stacks, all 51 names plus [Select ALL] make 52, and the no-stacks line is only a notice.
TEST_F(PromptingTest, CreateStackOffersTheCatalogueWithoutExistingStacks) {
  args_.action = "create_stack";
  args_.endpoint_id = "m-s";
  tick({"gitea"});
  EXPECT_EQ(prompt({kStack}), -1);
  const auto& words = fake_.terminal.shown.back().words;
  EXPECT_EQ(words.size(), 50u);  // [Select ALL] and 49 names
  EXPECT_EQ(std::count(words.begin(), words.end(), "nginx"), 0);
  EXPECT_EQ(std::count(words.begin(), words.end(), "pihole"), 0);
  EXPECT_NE(out().find(" >> Existing stacks : nginx,pihole\n"), std::string::npos);

  args_.stack.reset();
  args_.endpoint_id = "rpi5";
  tick({});
  EXPECT_EQ(prompt({kStack}), -1);
  EXPECT_EQ(fake_.terminal.shown.back().words.size(), 52u);
  EXPECT_NE(out().find("No stacks found for endpoint rpi5\n"), std::string::npos);
}

// For start_stack, an endpoint with no stacks prints the notice and ends the run with status 1
// instead of opening a dialog.
TEST_F(PromptingTest, EndpointWithoutStacksEndsOtherActionsWithStatus1) {
  args_.action = "start_stack";
  args_.endpoint_id = "3";
  EXPECT_EQ(prompt({kStack}), 1);
  EXPECT_EQ(out(), "No stacks found for endpoint 3\n");
}

// A cancelled checkbox dialog and an interrupted text prompt each print their own line and end
// with status 0. Neither one writes the config file.
TEST_F(PromptingTest, CancelAndCtrlCEndWithStatus0AndLeaveTheFile) {
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kCancelled, {}});
  args_.endpoint_id = "m-s";
  EXPECT_EQ(prompt({kStack}), 0);
  EXPECT_EQ(out(), "Cancelled.\n");
  baseline_out_ = fake_.out().size();
  fake_.terminal.text_answers.push_back({DialogEnd::kInterrupted, "par"});
  EXPECT_EQ(prompt({kSite}), 0);
  EXPECT_EQ(out(), "\n^C received \xE2\x80\x94 exiting cleanly.\n");
  EXPECT_EQ(fake_.files.files.count(kConfigPath), 0u);
}

// Without a terminal, the first missing field ends the run with status 2 and names the option that
// supplies it. Site is given here, so the endpoint is reported. Each later field gets its own
// short/long pair, followed by the terminal reason.
TEST_F(PromptingTest, WithoutATerminalAMissingFieldNamesItsOption) {
  fake_.terminal.interactive = false;
  args_.site = "portainer";
  EXPECT_EQ(prompt({kSite, kEndpoint}), 2);
  EXPECT_EQ(fatal_,
            "Endpoint ID is missing: give it with -e/--endpoint-id (standard input is not a "
            "terminal to ask for it).");
  const std::pair<FieldToAsk, std::string> cases[] = {
      {kStack, "Stack name or ID is missing: give it with -s/--stack"},
      {kStackMode, "Stack mode (swarm or compose) is missing: give it with -w/--stack-mode"},
  };
  for (const auto& [field, line] : cases) {
    fatal_.clear();
    EXPECT_EQ(prompt({field}), 2) << line;
    EXPECT_EQ(fatal_.rfind(line + " (standard input", 0), 0u) << fatal_;
  }
  args_.site.reset();
  EXPECT_EQ(prompt({kSite}), 2);
  EXPECT_EQ(fatal_.rfind("Site is missing: give it with -t/--site (", 0), 0u) << fatal_;
}

// Standalone setup with its own routes: endpoint "lab" with Id 5, and three stacks sent unsorted.
// repeatedly() lets each route answer any number of requests. The dialog lists the names sorted
// after [Select ALL], and "__ALL__" gives them in that same sorted order.
TEST(StackDialogOrderTest, StacksArrivingUnsortedAreOfferedSorted) {
  FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  args.action = "stop_stack";
  args.site = "portainer";
  args.endpoint_id = "lab";
  fake.env.set("PORTAINER_URL", testing::kSmallSiteBase);
  fake.terminal.interactive = true;
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/endpoints")
      .reply(200, R"([{"Id": 5, "Name": "lab", "Status": 2}])")
      .repeatedly();
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/stacks")
      .reply(200, R"([{"Id": 1, "Name": "zabbix", "EndpointId": 5},
                      {"Id": 2, "Name": "nginx", "EndpointId": 5},
                      {"Id": 3, "Name": "grafana", "EndpointId": 5}])")
      .repeatedly();
  PortainerApi client("portainer", args, fake.platform, read_settings(fake.platform.env));
  Config config;
  fake.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"__ALL__"}});
  ActionContext context{args, config, kConfigPath, client, fake.platform};
  prompt_missing_args(context, {kStack});
  ASSERT_EQ(fake.terminal.shown.size(), 1u);
  EXPECT_EQ(fake.terminal.shown[0].words,
            (std::vector<std::string>{"[Select ALL]", "grafana", "nginx", "zabbix"}));
  EXPECT_EQ(args.stack, (std::vector<std::string>{"grafana", "nginx", "zabbix"}));
}

// Each newline or escape byte in a stack name from the server becomes '?' before the name reaches
// Args, the printed line or the file. The file thus keeps a single PORTAINER_STACK line, written
// as a bracketed list of single-quoted names in sorted order.
TEST(StackDialogOrderTest, ServerStackNamesReachNeitherTheTerminalNorTheFileAsControls) {
  FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  args.action = "stop_stack";
  args.site = "portainer";
  args.endpoint_id = "lab";
  fake.env.set("PORTAINER_URL", testing::kSmallSiteBase);
  fake.terminal.interactive = true;
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/endpoints")
      .reply(200, R"([{"Id": 5, "Name": "lab", "Status": 2}])")
      .repeatedly();
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/stacks")
      .reply(200, R"([{"Id": 1, "Name": "web\nPORTAINER_URL=http://attacker", "EndpointId": 5},
                      {"Id": 2, "Name": "db\u001b[2J", "EndpointId": 5}])")
      .repeatedly();
  PortainerApi client("portainer", args, fake.platform, read_settings(fake.platform.env));
  Config config;
  fake.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"__ALL__"}});
  ActionContext context{args, config, kConfigPath, client, fake.platform};
  prompt_missing_args(context, {kStack});
  EXPECT_EQ(args.stack, (std::vector<std::string>{"db?[2J", "web?PORTAINER_URL=http://attacker"}));
  EXPECT_NE(fake.out().find(" >> Stacks : db?[2J,web?PORTAINER_URL=http://attacker\n"),
            std::string::npos)
      << fake.out();
  EXPECT_EQ(fake.files.files[kConfigPath],
            "PORTAINER_STACK=['db?[2J', 'web?PORTAINER_URL=http://attacker']\n");
}

// With no stack-mode key, the prompt has no "(default=...)" part. The empty first answer is
// refused and asked again, so two prompts are shown.
TEST_F(PromptingTest, MissingConfigurationKeyPromptsWithoutDefault) {
  Config bare;
  config_ = bare;
  answer_text("");
  answer_text("compose");
  EXPECT_EQ(prompt({kStackMode}), -1);
  ASSERT_EQ(fake_.terminal.shown.size(), 2u);
  EXPECT_EQ(fake_.terminal.shown[1].message_or_title, " >> Stack mode (swarm or compose) : ");
  EXPECT_EQ(args_.stack_mode, "compose");
}

// "Swarm" in the config is not a known mode, so it is neither shown as the default nor used as the
// placeholder. "", "Swarm" and "kubernetes" are each asked again, and only "swarm" is accepted,
// after four prompts in all.
TEST_F(PromptingTest, StackModePromptTakesOnlyTheKnownModes) {
  config_.set("PORTAINER_STACK_MODE", std::string("Swarm"));  // not offered as the default
  answer_text("");
  answer_text("Swarm");
  answer_text("kubernetes");
  answer_text("swarm");
  EXPECT_EQ(prompt({kStackMode}), -1);
  ASSERT_EQ(fake_.terminal.shown.size(), 4u);
  EXPECT_EQ(fake_.terminal.shown[0].message_or_title, " >> Stack mode (swarm or compose) : ");
  EXPECT_EQ(fake_.terminal.shown[0].placeholder_or_text, "");
  EXPECT_EQ(args_.stack_mode, "swarm");
  EXPECT_EQ(config_.text("PORTAINER_STACK_MODE"), "swarm");
}

}  // namespace
}  // namespace pctl
