/*
 * Tests update_containers and update_containers_action against the maintenance fixture's site.
 * Each offered container on endpoint 1 gets an image-status request; an outdated one is recreated
 * with a pull unless check mode is on. Excluded names are printed and get no request, and a single
 * Gotify message sums up the run. The action turns the result into an exit status. Selection comes
 * from --service-id or a checkbox dialog. Output is either progress lines, with the cursor hidden
 * while a check runs and shown again at the end, or with --json a single JSON array on standard
 * output.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "frontend/maintenance_actions.h"
#include "maintenance_fixture.h"
#include "run/exit.h"

namespace pctl {
namespace {

using testing::kErr;
using testing::kGotifyUrl;
using testing::kHide;
using testing::kOk;
using testing::kShow;

class ContainerUpdateTest : public testing::MaintenanceTest {
 protected:
  // Stubs the recreate of one container on endpoint 1 with a given status and body.
  void expect_recreate(const std::string& id, int status, const std::string& body) {
    fake_.http.expect("POST", url("/docker/1/containers/" + id + "/recreate")).reply(status, body);
  }
  void expect_gotify() { fake_.http.expect("POST", kGotifyUrl).reply(200, R"({"id":1})"); }
  /// The action's exit status.
  int run_action() {
    Config config;
    // The action needs a context of arguments, config, a path, the client and the platform.
    ActionContext context{args_, config, "/c", client(), fake_.platform};
    return update_containers_action(context);
  }
  /// The requests after the load that change something on Portainer.
  std::vector<std::string> changing_requests() const {
    std::vector<std::string> changing;
    for (const std::string& request : requests_after_load()) {
      // Recreates are kept; every GET and the Gotify post are dropped.
      if (request.rfind("GET ", 0) != 0 && request.find(kGotifyUrl) == std::string::npos) {
        changing.push_back(request);
      }
    }
    return changing;
  }
};

TEST_F(ContainerUpdateTest, AllContainersInPullModeLineByLine) {
  args_.service_id = "all";
  fake_.env.set("PORTAINERCTL_JOBS", "1");  // one at a time: each recreate right after its check
  client();
  // a1 is outdated and recreated; w1 is current; w2 gets Portainer's 500 (unknown); w3 is
  // outdated, but its recreate is refused.
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated","Message":""})");
  expect_recreate("a1", 200, R"({"Id":"a2"})");
  expect_image_status("containers", "w1").reply(200, R"({"Status":"updated","Message":""})");
  expect_image_status("containers", "w2").reply(500, R"({"message":"Unable to get the status"})");
  expect_image_status("containers", "w3").reply(200, R"({"Status":"outdated","Message":""})");
  expect_recreate("w3", 500, R"({"message":"Pull image error worker:2: denied"})");
  expect_gotify();

  // A refused recreate does not stop the run from completing.
  EXPECT_TRUE(client().update_containers().completed);

  // Names fill the width of the longest offered name (web_worker); "web" is followed by the
  // images of every container whose name begins with it; excluded names get no request.
  EXPECT_EQ(fake_.out(), "Checking for updates and pulling updates...\n" + kHide + "Alpha       " +
                             kOk + " alpha:3\n" + "App nginx excluded\n" +
                             "App portainer excluded\n" + kHide + "web         " + kOk +
                             " web:1\npostgres:16\nworker:2\n" + kHide + "web-db      ?\n" + kHide +
                             "web_worker  " + kShow);
  // The mark of a refused recreate goes to standard error; a terminal shows it after the name.
  EXPECT_EQ(fake_.err(), kErr +
                             " not recreated: status 500: Pull image error worker:2: denied\n"
                             "worker:2\n");
  // Updated and failed containers are named in one message.
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{"Services updated: Alpha; failed to update: web_worker"});
  // The first request after loading is a1's status check, and the next one is its recreate. That
  // recreate asks for a pull and allows 120 seconds.
  const HttpRequest recreate = fake_.http.requests()[load_requests_ + 1];
  EXPECT_EQ(std::get<TextBody>(recreate.body).content, R"({"pullImage":true})");
  EXPECT_EQ(recreate.timeout_seconds, 120);
}

TEST_F(ContainerUpdateTest, CheckOnlyDialogUnderlinesOutdatedNamesAndRecreatesNothing) {
  fake_.terminal.interactive = true;
  // Ticking "__ONLY_CHECK__" switches to check mode; only a1 and w2 are chosen.
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"__ONLY_CHECK__", "a1", "w2"}});
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  expect_image_status("containers", "w2").reply(200, R"({"Status":"skipped"})");
  expect_gotify();

  EXPECT_TRUE(client().update_containers().completed);

  ASSERT_EQ(fake_.terminal.shown.size(), 1u);
  EXPECT_EQ(fake_.terminal.shown[0].message_or_title, "Select one service");
  // The dialog offers the two special entries first, then every offered name, excluded ones
  // included.
  EXPECT_EQ(fake_.terminal.shown[0].words,
            (std::vector<std::string>{"[Check Only]", "[Select ALL]", "Alpha", "nginx", "portainer",
                                      "web", "web-db", "web_worker"}));
  // In check mode an outdated name is rewritten in place with an underline and a cross mark. A
  // skipped image prints a yellow "?" with the word "skipped" and its image.
  EXPECT_EQ(fake_.out(), "Checking for updates only...\n" + kHide + "Alpha       " +
                             "\r\x1b[4mAlpha     \x1b[0m  " + kErr + " alpha:3\n" + kHide +
                             "web-db      " + std::string("\x1b[93m?\x1b[0m") +
                             " skipped postgres:16\n" + kShow);
  // Check mode reports what is available instead of what was updated.
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Services updates available: Alpha"});
}

TEST_F(ContainerUpdateTest, SelectionsThatLookUpNothingSendNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> ticked;
    bool update_option;
    std::string out;
  };
  // The cases tick nothing, tick only check-only, pass --update as well, which overrides the tick,
  // or tick only an excluded container.
  for (const Case& c : std::vector<Case>{
           {"nothing ticked", {}, false, "Checking for updates and pulling updates...\n"},
           {"only check", {"__ONLY_CHECK__"}, false, "Checking for updates only...\n"},
           {"--update beats check only",
            {"__ONLY_CHECK__"},
            true,
            "Checking for updates and pulling updates...\n"},
           {"only excluded",
            {"n1"},
            false,
            "Checking for updates and pulling updates...\nApp nginx excluded\n"},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh client per case, so each dialog answer is read by a new run.
    client_.reset();
    args_.update = c.update_option;
    fake_.terminal.interactive = true;
    fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, c.ticked});
    EXPECT_TRUE(client().update_containers().completed);
    // The cursor is shown at the end even when no check hid it.
    EXPECT_EQ(fake_.out(), c.out + kShow);  // shown at the end whether or not it was hidden
    EXPECT_TRUE(requests_after_load().empty());
  }
}

TEST_F(ContainerUpdateTest, CancelledDialogSaysSoAndEndsCleanly) {
  fake_.terminal.interactive = true;
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kCancelled, {}});
  client();
  try {
    client().update_containers();
    FAIL() << "no exit";
  } catch (const ExitRequest& request) {
    // Cancelling ends with a zero exit status carried by ExitRequest instead of a failure.
    EXPECT_EQ(request.code, kExitOk);
  }
  EXPECT_EQ(fake_.out(), "Cancelled.\n");
  EXPECT_TRUE(requests_after_load().empty());
}

TEST_F(ContainerUpdateTest, UnusableReferencesEndTheRunWithOneLine) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> service_id;
    bool interactive;
    std::string message;
    int code;
  };
  // rpi5 is down, 9 is no endpoint, "nope" is no container, and t1 exists but is not offered. No
  // id and no dialog is a usage error.
  for (const Case& c : std::vector<Case>{
           {"rpi5", "all", false, "No containers are known for endpoint \"rpi5\"", kExitFailure},
           {"9", "all", false, "No endpoint named \"9\"", kExitFailure},
           {"1", "nope", false, "No container with the id \"nope\"", kExitFailure},
           {"m-s", "t1", false, "No container with the id \"t1\"", kExitFailure},  // not offered
           {"m-s", std::nullopt, false, "No container chosen: give one with --service-id",
            kExitUsage},
       }) {
    SCOPED_TRACE(c.endpoint + " " + c.service_id.value_or("-"));
    client_.reset();
    args_.endpoint_id = c.endpoint;
    args_.service_id = c.service_id;
    try {
      client().update_containers();
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.code(), c.code);
    }
    // Every refusal happens before any request is sent.
    EXPECT_TRUE(requests_after_load().empty());
  }
}

TEST_F(ContainerUpdateTest, UnknownStatusesAndTransportFailuresMarkTheLineAndGoOn) {
  args_.service_id = "all";
  // This replaces the fixture's exclusions, so portainer is checked here while the web containers
  // and nginx are not.
  args_.excluded = {"web", "web-db", "web_worker", "nginx"};
  client();
  expect_image_status("containers", "a1").fail_with([] {
    throw TransportError("Timed out after 20 s for url http://pt.test/x");
  });
  expect_image_status("containers", "p1").reply(403, R"({"message":"Access denied"})");
  EXPECT_TRUE(client().update_containers().completed);
  // Checks that failed: the name on standard output, the mark and reason on standard error.
  EXPECT_NE(fake_.out().find(kHide + "Alpha       "), std::string::npos);
  EXPECT_NE(fake_.out().find(kHide + "portainer   "), std::string::npos);
  // A transport error prints its text as the reason; an error status prints only its code.
  EXPECT_EQ(fake_.err(), "? (Timed out after 20 s for url http://pt.test/x)\n? (status 403)\n");
  // Nothing was updated or found outdated, so no notification is sent.
  EXPECT_TRUE(gotify_messages().empty());
}

TEST_F(ContainerUpdateTest, ExclusionPatternsMatchWholeNames) {
  args_.service_id = "all";
  // A pattern matches only a whole name: "*-db" catches web-db but not web.
  args_.excluded = {"*-db", "portainer", "nginx", "Alpha"};
  fake_.env.set("PORTAINERCTL_JOBS", "1");  // one at a time: the statuses are asked for in order
  client();
  expect_image_status("containers", "w1").reply(200, R"({"Status":"updated"})");
  expect_image_status("containers", "w3").reply(200, R"({"Status":"updated"})");
  EXPECT_TRUE(client().update_containers().completed);
  EXPECT_NE(fake_.out().find("App web-db excluded\n"), std::string::npos);
  EXPECT_EQ(fake_.out().find("App web excluded"), std::string::npos);
  EXPECT_EQ(requests_after_load(),
            (std::vector<std::string>{
                "GET " + url("/docker/1/containers/w1/image_status?refresh=true"),
                "GET " + url("/docker/1/containers/w3/image_status?refresh=true")}));

  client_.reset();
  // A lone "*" excludes every container, so no status is asked for.
  args_.excluded = {"*"};
  client();
  EXPECT_TRUE(client().update_containers().completed);
  EXPECT_EQ(fake_.out(),
            "Checking for updates and pulling updates...\nApp Alpha excluded\n"
            "App nginx excluded\nApp portainer excluded\nApp web excluded\n"
            "App web-db excluded\nApp web_worker excluded\n" +
                kShow);
  EXPECT_TRUE(requests_after_load().empty());
  EXPECT_TRUE(gotify_messages().empty());
}

TEST_F(ContainerUpdateTest, CheckRecreatesNothingAndItsStatusSaysWhatItFound) {
  struct Case {
    const char* name;
    bool check;
    const char* alpha_status;  // nullptr: no answer at all
    const char* web_status;
    int code;
    std::vector<std::string> messages;
  };
  // In check mode, outdated gives kExitOutdated and a failed lookup raises it to kExitFailure.
  // Portainer's 500 counts as unknown, not as failure, while any other error status is a failure.
  // Without check, outdated containers are recreated and the exit status is 0.
  for (const Case& c : std::vector<Case>{
           {"nothing outdated", true, "updated", "skipped", kExitOk, {}},
           {"outdated",
            true,
            "outdated",
            "updated",
            kExitOutdated,
            {"Services updates available: Alpha"}},
           {"a failed lookup wins",
            true,
            "outdated",
            nullptr,
            kExitFailure,
            {"Services updates available: Alpha"}},
           // Portainer's 500: the registry could not be asked; unknown, not a failed check.
           {"status 500 is an unknown status",
            true,
            "outdated",
            "500",
            kExitOutdated,
            {"Services updates available: Alpha"}},
           {"another error status is a failed check", true, "updated", "403", kExitFailure, {}},
           {"without --check outdated is 0",
            false,
            "outdated",
            "updated",
            kExitOk,
            {"Services updated: Alpha"}},
       }) {
    SCOPED_TRACE(c.name);
    client_.reset();
    // Messages pile up across cases, so only those after this count belong to the case.
    const std::size_t earlier_messages = gotify_messages().size();
    args_.service_id = "all";
    args_.update = true;  // --check outweighs it
    args_.check = c.check;
    client();
    expect_image_status("containers", "a1")
        .reply(200, std::string(R"({"Status":")") + c.alpha_status + "\"}");
    // The recreate is stubbed only when a1 is expected to be recreated.
    if (!c.check) expect_recreate("a1", 200, "{}");
    if (c.web_status == nullptr) {
      expect_image_status("containers", "w1").fail_with([] {
        throw TransportError("Connection refused for url http://pt.test/x");
      });
    } else if (std::isdigit(static_cast<unsigned char>(c.web_status[0])) != 0) {
      expect_image_status("containers", "w1").reply(std::stoi(c.web_status), R"({"message":"x"})");
    } else {
      expect_image_status("containers", "w1")
          .reply(200, std::string(R"({"Status":")") + c.web_status + "\"}");
    }
    expect_image_status("containers", "w2").reply(200, R"({"Status":"updated"})");
    expect_image_status("containers", "w3").reply(200, R"({"Status":"updated"})");
    if (!c.messages.empty()) expect_gotify();

    EXPECT_EQ(run_action(), c.code);

    EXPECT_EQ(fake_.out().rfind(c.check ? "Checking for updates only...\n"
                                        : "Checking for updates and pulling updates...\n",
                                0),
              0u);
    // Check mode sends no recreate; pull mode sends only a1's.
    EXPECT_EQ(changing_requests().size(), c.check ? 0u : 1u);
    const std::vector<std::string> messages = gotify_messages();
    EXPECT_EQ(std::vector<std::string>(
                  messages.begin() + static_cast<std::ptrdiff_t>(earlier_messages), messages.end()),
              c.messages);
  }
}

TEST_F(ContainerUpdateTest, CheckInTheDialogIsCheckOnlyTicked) {
  // --check outside the dialog acts as though check-only were ticked, although only a1 and w1 are.
  args_.check = true;
  fake_.terminal.interactive = true;
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"a1", "w1"}});
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  expect_image_status("containers", "w1").reply(200, R"({"Status":"updated"})");
  expect_gotify();

  EXPECT_EQ(run_action(), kExitOutdated);

  ASSERT_EQ(fake_.terminal.shown.size(), 1u);
  EXPECT_EQ(fake_.out().rfind("Checking for updates only...\n" + kHide + "Alpha       " +
                                  "\r\x1b[4mAlpha     \x1b[0m  " + kErr + " alpha:3\n",
                              0),
            0u)
      << fake_.out();
  EXPECT_TRUE(changing_requests().empty());
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Services updates available: Alpha"});
}

TEST_F(ContainerUpdateTest, JsonIsOneDocumentOfEveryContainerAloneOnStandardOutput) {
  args_.service_id = "all";
  args_.json = true;
  // Progress lines then go to standard error, leaving standard output for the document alone.
  fake_.platform.console.set_messages_to_err(true);  // as --json does at start
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  expect_recreate("a1", 200, "{}");
  expect_image_status("containers", "w1").reply(200, R"({"Status":"updated"})");
  expect_image_status("containers", "w2").reply(500, R"({"message":"Unable to get the status"})");
  expect_image_status("containers", "w3").reply(200, R"({"Status":"outdated"})");
  expect_recreate("w3", 500, R"({"message":"denied"})");
  expect_gotify();

  // The container that was not recreated makes the run a failed one.
  EXPECT_EQ(run_action(), kExitFailure);

  // Excluded containers carry no "check" key. Unknown and failed entries carry a "reason", and the
  // recreated a1 reads "updated".
  EXPECT_EQ(
      fake_.out(),
      R"([{"endpoint":"m-s","container":"Alpha","id":"a1","image":"alpha:3","status":"updated",)"
      R"("check":"portainer"},)"
      R"({"endpoint":"m-s","container":"nginx","id":"n1","image":"nginx:1","status":"excluded"},)"
      R"({"endpoint":"m-s","container":"portainer","id":"p1","image":"portainer-ee:2.21",)"
      R"("status":"excluded"},)"
      R"({"endpoint":"m-s","container":"web","id":"w1","image":"web:1","status":"up to date",)"
      R"("check":"portainer"},)"
      R"({"endpoint":"m-s","container":"web-db","id":"w2","image":"postgres:16",)"
      R"("status":"unknown","reason":"status 500","check":"portainer"},)"
      R"({"endpoint":"m-s","container":"web_worker","id":"w3","image":"worker:2",)"
      R"("status":"failed","reason":"not recreated: status 500: denied","check":"portainer"}])"
      "\n");
  // The lines of the run, the cursor sequences with them, all went to standard error.
  EXPECT_NE(fake_.err().find("Checking for updates and pulling updates...\n" + kHide + "Alpha "),
            std::string::npos)
      << fake_.err();
  // The cursor is shown again at the very end of standard error.
  EXPECT_TRUE(fake_.err().ends_with(kShow));

  // With --check: outdated, a failed request, a skipped image, an answer without a status and a
  // ticked container that is not offered.
  client_.reset();
  // Only the second run's standard error is kept for this part.
  fake_.err_stream.str("");
  args_.check = true;
  // With no service id the dialog chooses, and t1 is ticked although it is not offered.
  args_.service_id.reset();
  fake_.terminal.interactive = true;
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"a1", "w1", "w2", "w3", "t1"}});
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  expect_image_status("containers", "w1").fail_with([] {
    throw TransportError("Connection refused for url http://pt.test/x");
  });
  expect_image_status("containers", "w2").reply(200, R"({"Status":"skipped"})");
  expect_image_status("containers", "w3").reply(200, R"({"Message":""})");
  expect_gotify();

  EXPECT_EQ(run_action(), kExitFailure);

  // A transport failure and the unoffered t1 have no "check" key. An answer without Status is
  // unknown and says why.
  EXPECT_EQ(
      fake_.out(),
      R"([{"endpoint":"m-s","container":"Alpha","id":"a1","image":"alpha:3","status":"outdated",)"
      R"("check":"portainer"},)"
      R"({"endpoint":"m-s","container":"web","id":"w1","image":"web:1","status":"failed",)"
      R"("reason":"Connection refused for url http://pt.test/x"},)"
      R"({"endpoint":"m-s","container":"web-db","id":"w2","image":"postgres:16",)"
      R"("status":"skipped","check":"portainer"},)"
      R"({"endpoint":"m-s","container":"web_worker","id":"w3","image":"worker:2",)"
      R"("status":"unknown","reason":"no image status in the answer","check":"portainer"},)"
      R"({"endpoint":"m-s","container":"app.1.x","id":"t1","image":"app:1","status":"skipped"}])"
      "\n");
  EXPECT_TRUE(changing_requests().empty());
}

TEST_F(ContainerUpdateTest, CheckStoppedByAnUndecodableStatusEndsWithFailure) {
  args_.service_id = "all";
  args_.check = true;
  fake_.env.set("PORTAINERCTL_JOBS", "1");  // one at a time: nothing is asked for after the stop
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  // An HTML body cannot be decoded as an image status.
  expect_image_status("containers", "w1").reply(200, "<html>");
  // Such a body stops the check with a failure exit status and no changing requests.
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_TRUE(changing_requests().empty());
}

TEST_F(ContainerUpdateTest, UndecodableStatusStopsAtOnceWithoutNotification) {
  args_.service_id = "all";
  // With no exclusions nginx is checked too, so its undecodable reply comes right after a1's
  // recreate.
  args_.excluded = {};
  fake_.env.set("PORTAINERCTL_JOBS", "1");  // one at a time: nothing is asked for after the stop
  client();
  expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated"})");
  expect_recreate("a1", 200, "{}");
  expect_image_status("containers", "n1").reply(200, "<html>\x1b[2J");
  // The run stops at nginx and reports itself not completed.
  EXPECT_FALSE(client().update_containers().completed);
  const std::string out = fake_.out();
  // The nginx line is left open, and only the cursor is shown after it.
  EXPECT_TRUE(out.ends_with(kHide + "nginx       " + kShow)) << out;
  // The failure on standard error, the server's text defused.
  const std::string err = fake_.err();
  // The escape byte in the server's body never reaches standard error.
  ASSERT_EQ(err.rfind("Error restarting service: invalid JSON from ", 0), 0u) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // A stopped run sends no notification, although a1 was recreated.
  EXPECT_TRUE(gotify_messages().empty());
}

}  // namespace
}  // namespace pctl
