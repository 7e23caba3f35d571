/*
 * Tests the stack redeploy command and the image-status commands against a faked site, terminal
 * and clock. StackRedeployTest answers every lookup of endpoints, stacks and containers with
 * canned replies. Each test then queues dialog answers and webhook replies, runs update_stack, and
 * checks the webhook POSTs sent, stdout, stderr, the client's failure flag and the recorded
 * sleeps. The cases cover the dialog's choices and their order, merging of a webhook shared by two
 * stacks, which statuses and errors count as a failed redeploy, the effect of --stack all and
 * autostart, cancel and Ctrl-C, and rejection of webhooks that are not ids. The last test checks
 * images_status for one stack and the refresh across every stack of the site.
 */
#include "run/exit.h"
#include "test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kWebhookA = "0f3a6c1e-2b4d-4e5f-8a9b-1c2d3e4f5a6b";
const std::string kWebhookB = "9B2C6A0E-4F1D-4C55-9E43-0C2B8F5D7A11";  // upper case is an id too
// Used by both zeta and mid in kStackList, so one POST must serve two stacks.
const std::string kWebhookShared = "5d41402a-bc4b-4a76-b971-9d911017c592";

// Two stacks share a webhook; "a" has only its own Webhook member.
const std::string kStackList = R"([
  {"Id": 3, "Name": "zeta", "EndpointId": 1, "AutoUpdate": {"Webhook": ")" +
                               kWebhookShared +
                               R"("}},
  {"Id": 4, "Name": "b/x", "EndpointId": 1, "AutoUpdate": {"Webhook": ")" +
                               kWebhookB + R"("}},
  {"Id": 5, "Name": "a", "EndpointId": 1, "AutoUpdate": null, "Webhook": ")" +
                               kWebhookA + R"("},
  {"Id": 6, "Name": "mid", "EndpointId": 1, "AutoUpdate": {"Webhook": ")" +
                               kWebhookShared +
                               R"("}},
  {"Id": 7, "Name": "none", "EndpointId": 1}])";

class StackRedeployTest : public StackOpsTest {
 protected:
  // The stack list is a parameter so that WebhookIdTest can swap in its own stacks while keeping
  // the other canned answers.
  explicit StackRedeployTest(const std::string& stack_list = kStackList) {
    own_site_ = true;
    // Each canned GET repeats, so that every lookup of a run is answered, and so is each run after
    // a client is made again.
    fake_.http.expect("GET", url("/endpoints"))
        .reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])")
        .repeatedly();
    fake_.http.expect("GET", url("/stacks")).reply(200, stack_list).repeatedly();
    fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
        .reply(200, "[]")
        .repeatedly();
    // The endpoint is given by name; the /endpoints answer maps "m-s" to Id 1, which every URL
    // below uses.
    args_.endpoint_id = "m-s";
    // An interactive terminal makes update_stack show its checkbox dialog;
    // CancelEndsTheRunAndNoTerminalNeedsStackAll turns this off to reach the usage error.
    fake_.terminal.interactive = true;
  }
  // Collects the sent request lines that hit the webhook path.
  Lines webhook_requests() const {
    Lines lines;
    for (const auto& line : sent()) {
      if (line.find("/stacks/webhooks/") != std::string::npos) lines.push_back(line);
    }
    // Sorting makes the comparisons independent of the order in which the client sends its POSTs.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

// With no --stack, the dialog offers each stack that has a webhook, and "__ALL__" chooses all of
// them. Five stacks yield three POSTs: "none" has no webhook, and zeta and mid share one.
TEST_F(StackRedeployTest, DialogOffersSortedPairsAndSelectAllRedeploysEachWebhookOnce) {
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"__ALL__"}});
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhookA)).reply(204);
  // A 502 with an empty body must still be reported, as the bare status.
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhookB)).reply(502, "", "Bad Gateway");
  // A 404 whose JSON carries a message is reported with that message instead of the status.
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhookShared))
      .reply(404, R"({"message":"Unable to find the stack by webhook ID"})", "Not Found");
  client().update_stack(args_);

  ASSERT_EQ(fake_.terminal.shown.size(), 1u);
  EXPECT_EQ(fake_.terminal.shown[0].message_or_title, "Select one stack to update");
  // The names are sorted, with "[Select ALL]" first. Stack "a" is offered through its top-level
  // Webhook member, and "none" is left out.
  EXPECT_EQ(fake_.terminal.shown[0].words, (Lines{"[Select ALL]", "a", "b/x", "mid", "zeta"}));
  EXPECT_EQ(webhook_requests().size(), 3u);
  const std::string out = fake_.out();
  EXPECT_NE(out.find(" >> Stack none has no webhook and cannot be redeployed.\n"),
            std::string::npos);
  // The shared webhook keeps its first place and the later name.
  EXPECT_NE(out.find("    > Updating zeta \n"), std::string::npos);
  // Mid is never announced, because its webhook was merged into zeta's entry.
  EXPECT_EQ(out.find("Updating mid"), std::string::npos);
  const std::string err = fake_.err();
  EXPECT_NE(err.find("    > zeta: redeploy failed: Unable to find the stack by webhook ID\n"),
            std::string::npos)
      << err;
  // An error status without a body is a failure too; a 204 is none.
  EXPECT_NE(err.find("    > b/x: redeploy failed: status 502\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("    > a: redeploy failed"), std::string::npos) << err;
  // The flag is set because two of the three redeploys failed.
  EXPECT_TRUE(client().item_failed());
  // Without autostart, a single 120 s pause follows the redeploys.
  EXPECT_EQ(fake_.clock.sleeps, std::vector<milliseconds>{seconds(120)});
}

// With --stack all, a queued Cancelled answer does not stop the three webhooks being called.
// Autostart removes the 120 s pause, so no sleep is recorded.
TEST_F(StackRedeployTest, StackAllOverridesTheDialogAndAutostartSkipsThePause) {
  args_.stack = Lines{"all"};
  args_.autostart = true;
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kCancelled, {}});
  for (const std::string& webhook : {kWebhookA, kWebhookB, kWebhookShared}) {
    fake_.http.expect("POST", url("/stacks/webhooks/" + webhook)).reply(204);
  }
  client().update_stack(args_);
  EXPECT_EQ(webhook_requests().size(), 3u);
  EXPECT_TRUE(fake_.clock.sleeps.empty());
}

// Webhook A answers 400, 404 and then 502, each time with an empty body. Each must produce
// "redeploy failed: status N" for stack a.
TEST_F(StackRedeployTest, AnyErrorStatusWithoutABodyIsAFailedRedeploy) {
  args_.stack = Lines{"all"};
  args_.autostart = true;
  for (int status : {400, 404, 502}) {
    SCOPED_TRACE(status);
    // Resetting gives each status a fresh client, so that a failure from one round cannot carry
    // into the next.
    client_.reset();
    client();
    // An accepted but empty selection still redeploys everything, because --stack all decides the
    // set.
    fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {}});
    fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhookA)).reply(status, "");
    for (const std::string& webhook : {kWebhookB, kWebhookShared}) {
      fake_.http.expect("POST", url("/stacks/webhooks/" + webhook)).reply(204);
    }
    client().update_stack(args_);
    const std::string err = fake_.err();
    EXPECT_NE(err.find("    > a: redeploy failed: status " + std::to_string(status) + "\n"),
              std::string::npos)
        << err;
    // The 204 answers must not be reported as failures.
    EXPECT_EQ(err.find("    > zeta: redeploy failed"), std::string::npos) << err;
  }
}

// A webhook call that throws still goes on to stop the stack's containers. The failure line
// carries the exception text.
TEST_F(StackRedeployTest, ChosenStacksAreRedeployedThenTheirContainersStopped) {
  args_.stack = Lines{"a"};
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {kWebhookA}});
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhookA)).fail_with([] {
    throw TransportError("timed out");
  });
  // The container list of endpoint 1, filtered for stack a as label_filter builds it, finds one
  // container.
  fake_.http.expect("GET", label_filter(1, "a")).reply(200, R"([{"Names":["/a-web-1"]}])");
  // The stop URL uses the container name without its leading slash: "/a-web-1" becomes "a-web-1".
  fake_.http.expect("POST", url("/endpoints/1/docker/containers/a-web-1/stop")).reply(204);
  client().update_stack(args_);
  EXPECT_NE(fake_.out().find("    > Updating a \n    > Stopping a-web-1\n"), std::string::npos)
      << fake_.out();
  // Stderr holds exactly one line, so the stop itself reported nothing there.
  EXPECT_EQ(fake_.err(), "    > a: redeploy failed: timed out\n");
  EXPECT_EQ(fake_.clock.sleeps, std::vector<milliseconds>{seconds(120)});
}

// "." and ".." would lose their segment on the way (a POST to /api/stacks/ with the API key).
class WebhookIdTest : public StackRedeployTest {
 protected:
  // Eight stacks, and only the last has a well-formed id. The others have dot segments, an empty
  // value, a path, 35 characters, braces, or a non-hex 'g'. The good one mixes upper and lower
  // case.
  WebhookIdTest()
      : StackRedeployTest(R"([
          {"Id": 11, "Name": "dot", "EndpointId": 1, "AutoUpdate": {"Webhook": "."}},
          {"Id": 12, "Name": "big", "EndpointId": 1, "AutoUpdate": {"Webhook": ".."}},
          {"Id": 13, "Name": "empty", "EndpointId": 1, "AutoUpdate": null, "Webhook": ""},
          {"Id": 14, "Name": "climb", "EndpointId": 1, "AutoUpdate": {"Webhook": "abc/../x"}},
          {"Id": 15, "Name": "short", "EndpointId": 1,
           "AutoUpdate": {"Webhook": "9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a1"}},
          {"Id": 16, "Name": "braced", "EndpointId": 1,
           "AutoUpdate": {"Webhook": "{9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a11}"}},
          {"Id": 17, "Name": "odd\u001b", "EndpointId": 1,
           "AutoUpdate": {"Webhook": "9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a1g"}},
          {"Id": 18, "Name": "good", "EndpointId": 1,
           "AutoUpdate": {"Webhook": "9b2c6a0e-4f1d-4c55-9E43-0c2b8f5d7a11"}}])") {}
};

// Every stack whose webhook is not an id is named with "not called". None of them counts as a
// redeploy failure, and only the good id is POSTed.
TEST_F(WebhookIdTest, OnlyWebhooksThatAreUuidsAreCalled) {
  args_.stack = Lines{"all"};
  args_.autostart = true;
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {}});
  fake_.http.expect("POST", url("/stacks/webhooks/9b2c6a0e-4f1d-4c55-9E43-0c2b8f5d7a11"))
      .reply(204);
  client().update_stack(args_);
  EXPECT_EQ(webhook_requests(),
            Lines{"POST " + url("/stacks/webhooks/9b2c6a0e-4f1d-4c55-9E43-0c2b8f5d7a11")});
  // Stdout and stderr are joined, so the test does not fix which stream each notice goes to.
  const std::string out = fake_.out() + fake_.err();
  for (const char* line :
       {"    > dot: webhook \".\" is not a webhook id; not called.\n",
        "    > big: webhook \"..\" is not a webhook id; not called.\n",
        "    > empty: webhook \"\" is not a webhook id; not called.\n",
        "    > climb: webhook \"abc/../x\" is not a webhook id; not called.\n",
        "    > short: webhook \"9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a1\" is not a webhook id; "
        "not called.\n",
        "    > braced: webhook \"{9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a11}\" is not a webhook id; "
        "not called.\n",
        "    > odd?: webhook \"9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a1g\" is not a webhook id; "
        "not called.\n",
        "    > Updating good \n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  EXPECT_EQ(out.find("Updating dot"), std::string::npos) << out;
  EXPECT_EQ(out.find("redeploy failed"), std::string::npos) << out;
}

// A cancelled dialog ends the run through ExitRequest with kExitOk after printing "Cancelled.".
// Without a terminal and without --stack, the run stops with a usage error that points to --stack
// all.
TEST_F(StackRedeployTest, CancelEndsTheRunAndNoTerminalNeedsStackAll) {
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kCancelled, {}});
  try {
    client().update_stack(args_);
    ADD_FAILURE() << "no exit";
  } catch (const ExitRequest& request) {
    EXPECT_EQ(request.code, kExitOk);
  }
  EXPECT_NE(fake_.out().find("Cancelled.\n"), std::string::npos);

  fake_.terminal.interactive = false;
  try {
    client().update_stack(args_);
    ADD_FAILURE() << "no usage error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), kExitUsage);
    EXPECT_NE(std::string(e.what()).find("--stack all"), std::string::npos);
  }
  // Neither path may have called any webhook.
  EXPECT_TRUE(webhook_requests().empty());
}

// An interrupted dialog ends the run at once, even with --stack all. No webhook is called and no
// pause is taken.
TEST_F(StackRedeployTest, CtrlCEndsTheRunBeforeAnyRedeployEvenWithStackAll) {
  args_.stack = Lines{"all"};
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kInterrupted, {}});
  try {
    client().update_stack(args_);
    ADD_FAILURE() << "no exit";
  } catch (const ExitRequest& request) {
    EXPECT_EQ(request.code, kExitOk);
  }
  EXPECT_NE(fake_.out().find("^C received \xE2\x80\x94 exiting cleanly.\n"), std::string::npos);
  EXPECT_TRUE(webhook_requests().empty());
  EXPECT_TRUE(fake_.clock.sleeps.empty());
}

// Stack a is Id 5 and zeta is Id 3. The endpoint key may be the id "1" or the name "m-s".
TEST_F(StackRedeployTest, ImageStatusOfOneStackAndTheRefreshOfMs) {
  // This timeout must reach the requests; the last assertion checks it on the refresh.
  args_.timeout = 7;
  client();
  fake_.http.expect("GET", url("/stacks/5/images_status?refresh=true"))
      .reply(200, R"({"Status":"outdated","Message":""})");
  // A 500 is printed as the bare status, and its body is dropped.
  fake_.http.expect("GET", url("/stacks/3/images_status?refresh=true")).reply(500, "{}");
  client().update_status(Key(std::string("1")), {"a"});
  client().update_status(Key(std::string("m-s")), {"zeta"});
  // An unknown stack name gives an error line on stderr, and no request is made for it.
  client().update_status(Key(std::string("m-s")), {"ghost"});
  EXPECT_EQ(fake_.out(),
            "Stack a on 1 image status: {\"Status\":\"outdated\",\"Message\":\"\"}\n"
            "Stack zeta on m-s image status: 500\n");
  EXPECT_EQ(fake_.err(), "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n");

  // Clear both captured streams so that the refresh output is compared on its own.
  fake_.out_stream.str("");
  fake_.err_stream.str("");
  // Failure statuses and bodies are ignored; a refresh that got no answer is named.
  for (int id : {3, 4, 5, 7}) {
    fake_.http.expect("GET", url("/stacks/" + std::to_string(id) + "/images_status?refresh=true"))
        .reply(id == 4 ? 500 : 200, id == 5 ? "not json" : "{}");
  }
  fake_.http.expect("GET", url("/stacks/6/images_status?refresh=true")).fail_with([] {
    throw TransportError("Timed out after 7 seconds for url: http://x/6");
  });
  // Each path is printed in id order. Only stack 6, mid, whose request threw, is named on stderr.
  client().refresh_status(args_);
  EXPECT_EQ(fake_.out(),
            "/stacks/3/images_status?refresh=true\n/stacks/4/images_status?refresh=true\n"
            "/stacks/5/images_status?refresh=true\n/stacks/6/images_status?refresh=true\n"
            "/stacks/7/images_status?refresh=true\n");
  EXPECT_EQ(fake_.err(),
            "Stack mid: no answer to the refresh: Timed out after 7 seconds for url: http://x/6\n");
  EXPECT_EQ(fake_.http.requests().back().timeout_seconds, 7);
}

}  // namespace
}  // namespace pctl::testing
