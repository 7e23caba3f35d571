/*
 * Tests update_stack's webhook redeploys and the image-status commands on a fixture whose
 * inventory has five stacks: two share an empty webhook, one has only a top-level Webhook member
 * and one has none. The constructor queues repeated answers for the endpoint, stack and container
 * listings, so each test adds only the requests its command sends. Without a stack list,
 * update_stack asks through a checkbox dialog. It posts each distinct webhook once and then pauses
 * 120 s unless autostart is set.
 */
#include "frontend/exit.h"
#include "stack_test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

class StackRedeployTest : public StackOpsTest {
 protected:
  // own_site_ and the interactive terminal are set before the client is built, so the dialog can
  // be shown.
  StackRedeployTest() {
    own_site_ = true;
    fake_.http.expect("GET", url("/endpoints"))
        .reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])")
        .repeatedly();
    // Two stacks share the empty webhook; "a" has only its own Webhook member.
    fake_.http.expect("GET", url("/stacks"))
        .reply(200, R"([
          {"Id": 3, "Name": "zeta", "EndpointId": 1, "AutoUpdate": {"Webhook": ""}},
          {"Id": 4, "Name": "b/x", "EndpointId": 1, "AutoUpdate": {"Webhook": "w/b?x"}},
          {"Id": 5, "Name": "a", "EndpointId": 1, "AutoUpdate": null, "Webhook": "w-a"},
          {"Id": 6, "Name": "mid", "EndpointId": 1, "AutoUpdate": {"Webhook": ""}},
          {"Id": 7, "Name": "none", "EndpointId": 1}])")
        .repeatedly();
    fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
        .reply(200, "[]")
        .repeatedly();
    args_.endpoint_id = "m-s";
    fake_.terminal.interactive = true;
  }
  // Sorting makes the check independent of the order in which the webhooks were sent.
  Lines webhook_requests() const {
    Lines lines;
    for (const auto& line : sent()) {
      if (line.find("/stacks/webhooks/") != std::string::npos) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

// Select ALL posts the three distinct webhooks once each, with / and ? percent-encoded. Stack none
// has no webhook and is only reported.
TEST_F(StackRedeployTest, DialogOffersSortedPairsAndSelectAllRedeploysEachWebhookOnce) {
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"__ALL__"}});
  fake_.http.expect("POST", url("/stacks/webhooks/w-a")).reply(204);
  fake_.http.expect("POST", url("/stacks/webhooks/w%2Fb%3Fx")).reply(502, "", "Bad Gateway");
  fake_.http.expect("POST", url("/stacks/webhooks/"))
      .reply(404, "404 page not found\n", "Not Found");
  client().update_stack(args_);

  ASSERT_EQ(fake_.terminal.shown.size(), 1u);
  EXPECT_EQ(fake_.terminal.shown[0].message_or_title, "Select one stack to update");
  // The dialog lists names sorted after the Select ALL entry; none is left out because it has no
  // webhook.
  EXPECT_EQ(fake_.terminal.shown[0].words, (Lines{"[Select ALL]", "a", "b/x", "mid", "zeta"}));
  EXPECT_EQ(webhook_requests().size(), 3u);
  const std::string out = fake_.out();
  EXPECT_NE(out.find(" >> Stack none has no webhook and cannot be redeployed.\n"),
            std::string::npos);
  // The shared empty webhook keeps its first place and the later name.
  EXPECT_NE(out.find("    > Updating zeta \n"), std::string::npos);
  // mid shares zeta's empty webhook, so it is not updated on a line of its own.
  EXPECT_EQ(out.find("Updating mid"), std::string::npos);
  EXPECT_NE(out.find("    > zeta: redeploy failed: 404 page not found\n"), std::string::npos)
      << out;
  // An error status without a body is a failure too; a 204 is none.
  EXPECT_NE(out.find("    > b/x: redeploy failed: status 502\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("    > a: redeploy failed"), std::string::npos) << out;
  // One 120 s pause follows the redeploys, taken on the fake clock.
  EXPECT_EQ(fake_.clock.sleeps, std::vector<milliseconds>{seconds(120)});
}

// With --stack all, the queued Cancel answer does not end the run, and autostart removes the
// pause.
TEST_F(StackRedeployTest, StackAllOverridesTheDialogAndAutostartSkipsThePause) {
  args_.stack = Lines{"all"};
  args_.autostart = true;
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kCancelled, {}});
  for (const char* webhook : {"w-a", "w%2Fb%3Fx", ""}) {
    fake_.http.expect("POST", url(std::string("/stacks/webhooks/") + webhook)).reply(204);
  }
  client().update_stack(args_);
  EXPECT_EQ(webhook_requests().size(), 3u);
  EXPECT_TRUE(fake_.clock.sleeps.empty());
}

// A redeploy that fails by transport still goes on to stopping the stack's containers, found
// through the label filter, and still takes the 120 s pause.
TEST_F(StackRedeployTest, ChosenStacksAreRedeployedThenTheirContainersStopped) {
  args_.stack = Lines{"a"};
  client();
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"w-a"}});
  fake_.http.expect("POST", url("/stacks/webhooks/w-a")).fail_with([] {
    throw TransportError("timed out");
  });
  fake_.http.expect("GET", label_filter(1, "a")).reply(200, R"([{"Names":["/a-web-1"]}])");
  fake_.http.expect("POST", url("/endpoints/1/docker/containers/a-web-1/stop")).reply(204);
  client().update_stack(args_);
  EXPECT_NE(fake_.out().find("    > Updating a \n    > a: redeploy failed: timed out\n"
                             "    > Stopping a-web-1\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_EQ(fake_.clock.sleeps, std::vector<milliseconds>{seconds(120)});
}

// Cancelling the dialog ends the run through ExitRequest with kExitOk. Without a terminal and
// without a stack list, update_stack instead throws a usage error that names --stack all.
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

  // The same client is reused with the terminal made non-interactive.
  fake_.terminal.interactive = false;
  try {
    client().update_stack(args_);
    ADD_FAILURE() << "no usage error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), kExitUsage);
    EXPECT_NE(std::string(e.what()).find("--stack all"), std::string::npos);
  }
  EXPECT_TRUE(webhook_requests().empty());
}

// An interrupted dialog ends the run before any webhook or pause, even when --stack all was given.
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

// update_status takes an endpoint key, by id or by name, and a stack name. A success prints the
// body, an error status prints only the code, and an unknown name prints a not-found line.
TEST_F(StackRedeployTest, ImageStatusOfOneStackAndTheRefreshOfMs) {
  args_.timeout = 7;
  client();
  fake_.http.expect("GET", url("/stacks/5/images_status?refresh=true"))
      .reply(200, R"({"Status":"outdated","Message":""})");
  fake_.http.expect("GET", url("/stacks/3/images_status?refresh=true")).reply(500, "{}");
  client().update_status(Key(std::string("1")), "a");
  client().update_status(Key(std::string("m-s")), "zeta");
  client().update_status(Key(std::string("m-s")), "ghost");
  EXPECT_EQ(fake_.out(),
            "Stack a on 1 image status: {\"Status\":\"outdated\",\"Message\":\"\"}\n"
            "Stack zeta on m-s image status: 500\n"
            "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n");

  // Output is cleared so the refresh's lines can be compared on their own.
  fake_.out_stream.str("");
  // Failure statuses and bodies are ignored; a refresh that got no answer is named.
  for (int id : {3, 4, 5, 7}) {
    // Stack 4 answers 500 and stack 5 a body that is not JSON; neither gets a line.
    fake_.http.expect("GET", url("/stacks/" + std::to_string(id) + "/images_status?refresh=true"))
        .reply(id == 4 ? 500 : 200, id == 5 ? "not json" : "{}");
  }
  fake_.http.expect("GET", url("/stacks/6/images_status?refresh=true")).fail_with([] {
    throw TransportError("Timed out after 7 seconds for url: http://x/6");
  });
  // refresh_status prints each request path in stack id order. Only stack 6, whose request failed
  // by transport, gets a line, and that line names it mid.
  client().refresh_status(args_);
  EXPECT_EQ(fake_.out(),
            "/stacks/3/images_status?refresh=true\n/stacks/4/images_status?refresh=true\n"
            "/stacks/5/images_status?refresh=true\n/stacks/6/images_status?refresh=true\n"
            "Stack mid: no answer to the refresh: Timed out after 7 seconds for url: http://x/6\n"
            "/stacks/7/images_status?refresh=true\n");
  // args_.timeout is passed on as each request's timeout.
  EXPECT_EQ(fake_.http.requests().back().timeout_seconds, 7);
}

}  // namespace
}  // namespace pctl::testing
