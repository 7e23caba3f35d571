/*
 * Tests the service update, check and restart paths of the Portainer client and their actions
 * against a faked HTTP layer and terminal. Each test queues scripted replies for the endpoint's
 * service list, per-service image-status lookups and force-update PUTs, then drives client() or an
 * action. It then compares standard output, standard error, the PUT bodies sent, the Gotify
 * messages posted and the exit status. Named services are handled in name order (gitea_server,
 * nginx, web_app, web_db), so the queued image-status answers follow that order. Looping tests
 * call client_.reset() per case while fake_ keeps its recorded requests and messages, so counts
 * taken before a case isolate that case's traffic.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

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

// The fixture's endpoint lists five service records: s5 has an empty Spec and no name, and only s4
// carries an image reference. The list and the Gotify endpoint answer repeatedly, so each case in
// a loop can reload them.
class ServiceTest : public testing::MaintenanceTest {
 protected:
  ServiceTest() {
    fake_.http.expect("GET", url("/endpoints/1/docker/services"))
        .reply(200, R"([{"ID": "s1", "Spec": {"Name": "web_app"}},
                        {"ID": "s2", "Spec": {"Name": "nginx"}},
                        {"ID": "s3", "Spec": {"Name": "web_db"}},
                        {"ID": "s4", "Spec": {"Name": "gitea_server", "TaskTemplate":
                            {"ContainerSpec": {"Image": "gitea/gitea:1.21@sha256:ab"}}}},
                        {"ID": "s5", "Spec": {}}])")
        .repeatedly();
    fake_.http.expect("POST", kGotifyUrl).reply(200, "{}").repeatedly();
  }
  // Queues one reply for the next force update; tests queue one per PUT they expect.
  void expect_force_update(int status, const std::string& body) {
    fake_.http.expect("PUT", url("/endpoints/1/forceupdateservice")).reply(status, body);
  }
  // Only force updates use PUT here, so this yields their JSON bodies in sending order across the
  // whole fixture, earlier cases included.
  std::vector<std::string> force_update_bodies() const {
    std::vector<std::string> bodies;
    for (const HttpRequest& request : fake_.http.requests()) {
      if (request.method == "PUT") bodies.push_back(std::get<TextBody>(request.body).content);
    }
    return bodies;
  }
  /// The action's exit status.
  int run_action() {
    Config config;
    // Runs the action as the command line would, so the test sees its exit status rather than the
    // client's tally.
    ActionContext context{args_, config, "/c", client(), fake_.platform};
    return update_service_action(context);
  }
};

TEST_F(ServiceTest, AllServicesWithUpdateForceUpdatesOutdatedOnesOutsideTheExclusions) {
  args_.service_id = "all";
  args_.update = true;
  client();
  expect_image_status("services", "s4").reply(200, R"({"Status":"outdated"})");
  expect_force_update(200, R"({"Warnings":null})");
  expect_image_status("services", "s2").reply(200, R"({"Status":"outdated"})");
  // web_app's lookup fails with 500, so it is neither updated nor counted as failed and gets the
  // "?" mark.
  expect_image_status("services", "s1").reply(500, R"({"message":"x"})");
  expect_image_status("services", "s3").reply(200, R"({"Status":"outdated"})");
  // nginx is outdated but excluded and sends no PUT, so this second queued reply answers web_db's
  // force update, which fails.
  expect_force_update(500, R"({"message":"Error looking up service","details":"gone"})");

  EXPECT_TRUE(client().update_service().completed);

  // kHide and kShow bracket the run. Each service gets a line padded to the longest name, and only
  // a successful update prints the tick.
  EXPECT_EQ(fake_.out(), "Checking for updates and pulling updates...\n" + kHide +
                             "gitea_server  " + kOk + " updated\n" + kHide + "nginx         \n" +
                             kHide + "web_app       ?\n" + kHide + "web_db        " + kShow);
  // The mark of a failed update goes to standard error; a terminal shows it after the name.
  EXPECT_EQ(fake_.err(), kErr + " not updated: status 500: Error looking up service\n");
  EXPECT_EQ(force_update_bodies(),
            (std::vector<std::string>{R"({"serviceID":"s4","pullImage":true})",
                                      R"({"serviceID":"s3","pullImage":true})"}));
  // One message sums up the run: updated names first, then failed ones, joined with a semicolon.
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{"Services updated: gitea_server; failed to update: web_db"});
}

// The checkbox dialog rewrites args_.update. Accepting with nothing ticked turns updating on;
// ticking the check-only entry turns it off even when --update was given.
TEST_F(ServiceTest, DialogDecidesTheModeAndOnlyARunThatFoundSomethingNotifies) {
  struct Case {
    const char* name;
    std::vector<std::string> ticked;
    bool update_option;
    std::string out;
    std::string message;
  };
  // In check mode an outdated service's line is rewritten in place after a carriage return, with
  // the name underlined and the error mark appended.
  const std::string nginx_check =
      kHide + "nginx         \r\x1b[4mnginx       \x1b[0m  " + kErr + "\n";
  for (const Case& c : std::vector<Case>{
           {"nothing ticked",
            {},
            false,
            "Checking for updates and pulling updates...\n",
            ""},  // nothing to tell: no message at all
           {"check only overrides --update",
            {"__ONLY_CHECK__", "s2"},
            true,
            "Checking for updates only...\n" + nginx_check,
            "Service update available: nginx"},
       }) {
    SCOPED_TRACE(c.name);
    client_.reset();
    args_.update = c.update_option;
    fake_.terminal.interactive = true;
    fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, c.ticked});
    // Only the check-only case ticks a service, s2, so only it looks up an image status.
    if (c.ticked.size() > 1) {
      expect_image_status("services", "s2").reply(200, R"({"Status":"outdated"})");
    }
    EXPECT_TRUE(client().update_service().completed);
    EXPECT_EQ(fake_.out(), c.out + kShow);
    if (c.message.empty()) {
      EXPECT_TRUE(gotify_messages().empty());
    } else {
      ASSERT_FALSE(gotify_messages().empty());
      EXPECT_EQ(gotify_messages().back(), c.message);
    }
    EXPECT_EQ(args_.update, c.ticked.empty());
  }
  // The dialog offers the two special entries and then the named services in name order; the
  // record without a name is never offered.
  EXPECT_EQ(fake_.terminal.shown[0].words,
            (std::vector<std::string>{"[Check Only]", "[Select ALL]", "gitea_server", "nginx",
                                      "web_app", "web_db"}));
  EXPECT_TRUE(force_update_bodies().empty());
}

TEST_F(ServiceTest, ExclusionPatternsKeepMatchingServicesFromTheForceUpdate) {
  struct Case {
    std::vector<std::string> excluded;
    std::vector<std::string> force_updated;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"*_db"}, {R"({"serviceID":"s1","pullImage":true})"}, "Services updated: web_app"},
           {{"*"}, {}, ""},  // nothing updated, nothing failed: no message
       }) {
    SCOPED_TRACE(c.excluded.front());
    client_.reset();
    // Requests and messages pile up across cases, so this case's force updates are the bodies
    // after this index.
    const std::size_t earlier = force_update_bodies().size();
    const std::size_t messages_before = gotify_messages().size();
    args_.service_id = "all";
    args_.update = true;
    args_.excluded = c.excluded;
    client();
    // s1 and s3 are the outdated ones. With "*_db" only web_app is force-updated; with "*" nothing
    // is.
    for (const char* id : {"s4", "s2", "s1", "s3"}) {
      const bool outdated = std::string(id) == "s1" || std::string(id) == "s3";
      expect_image_status("services", id)
          .reply(200, outdated ? R"({"Status":"outdated"})" : R"({"Status":"updated"})");
    }
    // A force update is queued only where one is expected, so a stray PUT finds no scripted
    // answer.
    if (!c.force_updated.empty()) expect_force_update(200, "{}");

    EXPECT_TRUE(client().update_service().completed);

    const std::vector<std::string> bodies = force_update_bodies();
    EXPECT_EQ(std::vector<std::string>(bodies.begin() + static_cast<std::ptrdiff_t>(earlier),
                                       bodies.end()),
              c.force_updated);
    // An excluded outdated service keeps its line, with no mark.
    EXPECT_NE(fake_.out().find(kHide + "web_db        \n"), std::string::npos) << fake_.out();
    if (c.message.empty()) {
      EXPECT_EQ(gotify_messages().size(), messages_before);
    } else {
      ASSERT_FALSE(gotify_messages().empty());
      EXPECT_EQ(gotify_messages().back(), c.message);
    }
  }
}

// The default exclusions name portainer and nginx. Statuses such as "skipped" and "preparing"
// count neither as outdated nor as failed, so the exit status depends on gitea_server and on
// web_app's transport.
TEST_F(ServiceTest, CheckForceUpdatesNothingAndItsStatusSaysWhatItFound) {
  struct Case {
    const char* name;
    const char* gitea_status;
    bool web_app_answers;
    int code;
    std::string message;
    // A case that lists a fifth value replaces these exclusions.
    std::vector<std::string> excluded = {"portainer", "nginx"};
  };
  for (const Case& c : std::vector<Case>{
           {"nothing outdated", "updated", true, kExitOk, ""},  // and no empty message
           {"outdated", "outdated", true, kExitOutdated, "Service update available: gitea_server"},
           // Reported as every outdated service is, but left out of updates and of the status.
           {"only an excluded one outdated",
            "outdated",
            true,
            kExitOk,
            "Service update available: gitea_server",
            {"gitea_*"}},
           {"a failed lookup wins", "outdated", false, kExitFailure,
            "Service update available: gitea_server"},
       }) {
    SCOPED_TRACE(c.name);
    client_.reset();
    const std::size_t messages_before = gotify_messages().size();
    args_.excluded = c.excluded;
    args_.service_id = "all";
    args_.update = true;  // --check outweighs it
    args_.check = true;
    client();
    expect_image_status("services", "s4")
        .reply(200, std::string(R"({"Status":")") + c.gitea_status + "\"}");
    expect_image_status("services", "s2").reply(200, R"({"Status":"updated"})");
    if (c.web_app_answers) {
      expect_image_status("services", "s1").reply(200, R"({"Status":"skipped"})");
    } else {
      // A transport error on one lookup yields kExitFailure even when another service is outdated.
      expect_image_status("services", "s1").fail_with([] {
        throw TransportError("Timed out after 20 s for url http://pt.test/x");
      });
    }
    expect_image_status("services", "s3").reply(200, R"({"Status":"preparing"})");

    EXPECT_EQ(run_action(), c.code);

    EXPECT_EQ(fake_.out().rfind("Checking for updates only...\n", 0), 0u) << fake_.out();
    if (c.message.empty()) {
      EXPECT_EQ(gotify_messages().size(), messages_before);
    } else {
      ASSERT_FALSE(gotify_messages().empty());
      EXPECT_EQ(gotify_messages().back(), c.message);
    }
  }
  EXPECT_TRUE(force_update_bodies().empty());
}

// An answer without a status text, an empty one included, is no check made: it fails the check,
// as it does for containers, rather than passing for a status that is merely unknown.
TEST_F(ServiceTest, AnswerWithoutAStatusTextIsAFailedCheck) {
  // A missing Status, a number in its place and an empty text are all treated the same way.
  for (const char* body : {R"({})", R"({"Status":7})", R"({"Status":""})"}) {
    SCOPED_TRACE(body);
    client_.reset();
    args_.service_id = "s4";
    args_.check = true;
    client();
    expect_image_status("services", "s4").reply(200, body);
    // Standard error keeps what earlier cases wrote, so only this case's part is compared.
    const std::size_t err_before = fake_.err().size();

    EXPECT_EQ(run_action(), kExitFailure);

    EXPECT_EQ(fake_.out(), "Checking for updates only...\n" + kHide + "gitea_server  " + kShow);
    EXPECT_EQ(fake_.err().substr(err_before), "? (no image status in the answer)\n");
  }
}

// --check together with the dialog forces check-only mode without offering it as a choice, and the
// ticked service is still checked and reported.
TEST_F(ServiceTest, CheckInTheDialogIsCheckOnlyTicked) {
  args_.check = true;
  args_.update = true;
  fake_.terminal.interactive = true;
  fake_.terminal.checkbox_answers.push_back({DialogEnd::kAccepted, {"s4"}});
  client();
  expect_image_status("services", "s4").reply(200, R"({"Status":"outdated"})");

  EXPECT_EQ(run_action(), kExitOutdated);

  ASSERT_EQ(fake_.terminal.shown.size(), 1u);
  EXPECT_EQ(fake_.out().rfind("Checking for updates only...\n", 0), 0u) << fake_.out();
  EXPECT_TRUE(force_update_bodies().empty());
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Service update available: gitea_server"});
}

// Both an empty body with status 503 and an empty list print the same line and report the run as
// not completed.
TEST_F(ServiceTest, EndpointWithoutServicesSaysSoAndSendsNothing) {
  for (const char* body : {"", "[]"}) {
    SCOPED_TRACE(body);
    client_.reset();
    args_.service_id = "all";
    // This expectation is registered after the fixture's repeated one and supplies this case's
    // answer.
    fake_.http.expect("GET", url("/endpoints/1/docker/services")).reply(*body ? 200 : 503, body);
    EXPECT_FALSE(client().update_service().completed);
    EXPECT_EQ(fake_.out(), "No services found on this endpoint.\n");
  }
  EXPECT_TRUE(gotify_messages().empty());
}

// An id that matches no service stops the run with a FatalError naming the endpoint, before
// anything is sent or notified.
TEST_F(ServiceTest, UnknownServiceIdIsOneClearFailure) {
  args_.service_id = "zz";
  client();
  try {
    client().update_service();
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "No service with the id \"zz\" on endpoint \"m-s\".");
  }
  EXPECT_TRUE(gotify_messages().empty());
}

// Restart asks twice, first for a stack and then for a service whose name contains that stack's
// name. It sends a force update without pulling the image.
TEST_F(ServiceTest, RestartOffersServicesByStackNameSubstringAndNamesTheId) {
  fake_.terminal.interactive = true;
  fake_.terminal.radio_answers.push_back({DialogEnd::kAccepted, "6"});  // stack web
  fake_.terminal.radio_answers.push_back({DialogEnd::kAccepted, "s3"});
  client();
  expect_force_update(200, R"({"Warnings":null})");

  EXPECT_TRUE(client().restart_service(Key(std::string("m-s")), "service_id"));

  ASSERT_EQ(fake_.terminal.shown.size(), 2u);
  EXPECT_EQ(fake_.terminal.shown[0].words, (std::vector<std::string>{"gitea", "vault", "web"}));
  EXPECT_EQ(fake_.terminal.shown[1].words, (std::vector<std::string>{"web_app", "web_db"}));
  // The unnamed s5 record is reported as skipped while the candidates are gathered.
  EXPECT_EQ(fake_.out(),
            "Service record skipped: it has no Spec.Name field.\nService s3 : restarted\n");
  EXPECT_EQ(force_update_bodies(),
            std::vector<std::string>{R"({"serviceID":"s3","pullImage":false})"});
}

// A refused force update and a stack that matches no service both give kExitFailure. Only the
// first reaches the second dialog.
TEST_F(ServiceTest, RestartThatCannotHappenSaysWhy) {
  struct Case {
    const char* name;
    std::string stack;
    int status;  // of the force update, 0 when none is sent
    std::string last_line;
  };
  for (const Case& c : std::vector<Case>{
           {"refused", "6", 404, "Service s1 : not restarted: status 404: No such service\n"},
           {"no matching service", "7", 0,
            "No service of endpoint m-s has a name containing \"vault\".\n"},
       }) {
    SCOPED_TRACE(c.name);
    client_.reset();
    fake_.terminal.interactive = true;
    fake_.terminal.radio_answers.push_back({DialogEnd::kAccepted, c.stack});
    // Without a matching service no second dialog opens and no PUT is queued.
    if (c.status != 0) {
      fake_.terminal.radio_answers.push_back({DialogEnd::kAccepted, "s1"});
      expect_force_update(c.status, R"({"message":"No such service"})");
    }
    client();
    Config config;
    ActionContext context{args_, config, "/c", client(), fake_.platform};
    EXPECT_EQ(restart_service_action(context), kExitFailure);
    // The line of the failed restart is on standard error.
    EXPECT_TRUE(fake_.err().ends_with(c.last_line)) << fake_.err();
  }
}

// Interrupting either dialog kind throws ExitRequest with kExitOk after printing the ^C line; only
// reads happen and nothing is notified.
TEST_F(ServiceTest, CtrlCInAnUpdateOrRestartDialogEndsTheRunCleanlyAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(PortainerApi&)> act;
    bool radio;
  };
  const Case cases[] = {
      {"update_containers", [](PortainerApi& api) { api.update_containers(); }, false},
      {"update_service", [](PortainerApi& api) { api.update_service(); }, false},
      {"restart_service",
       [](PortainerApi& api) { api.restart_service(Key(std::string("m-s")), "service_id"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.reset();
    fake_.terminal.interactive = true;
    // Restart uses a radio dialog; both update paths use checkboxes.
    if (c.radio) {
      fake_.terminal.radio_answers.push_back({DialogEnd::kInterrupted, ""});
    } else {
      fake_.terminal.checkbox_answers.push_back({DialogEnd::kInterrupted, {}});
    }
    client();
    try {
      c.act(client());
      ADD_FAILURE() << "no exit";
    } catch (const ExitRequest& request) {
      EXPECT_EQ(request.code, kExitOk);
    }
    EXPECT_TRUE(fake_.out().ends_with("\n^C received \xE2\x80\x94 exiting cleanly.\n"))
        << fake_.out();
    for (const std::string& request : requests_after_load()) {
      EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;  // nothing but reads
    }
    EXPECT_TRUE(gotify_messages().empty());
  }
}

// With --json, standard output holds only one JSON array of every named service, while the status
// lines move to standard error.
TEST_F(ServiceTest, JsonIsOneDocumentOfTheServicesAloneOnStandardOutput) {
  struct Case {
    const char* name;
    bool check;
    // A leading digit means the answer is sent as that HTTP status with an empty object.
    std::vector<std::pair<std::string, std::string>> answers;  // service id, Status or HTTP status
    int code;
    std::string document;
  };
  const std::string gitea = R"({"endpoint":"m-s","service":"gitea_server","id":"s4",)"
                            R"("image":"gitea/gitea:1.21@sha256:ab",)";
  const std::string route = R"("check":"portainer"})";
  for (
      const Case& c : std::vector<Case>{
          {"update",
           false,
           {{"s4", "outdated"}, {"s2", "outdated"}, {"s1", "500"}, {"s3", "outdated"}},
           kExitFailure,  // web_db was not updated
           "[" + gitea + R"("status":"updated",)" + route + "," +
               R"({"endpoint":"m-s","service":"nginx","id":"s2","image":null,)"
               R"("status":"excluded","check":"portainer"},)"
               R"({"endpoint":"m-s","service":"web_app","id":"s1","image":null,)"
               R"("status":"unknown","reason":"status 500","check":"portainer"},)"
               R"({"endpoint":"m-s","service":"web_db","id":"s3","image":null,)"
               R"("status":"failed","reason":"not updated: status 500: gone","check":"portainer"}])"},
          {"check",
           true,
           {{"s4", "updated"}, {"s2", "outdated"}, {"s1", "403"}, {"s3", "preparing"}},
           kExitFailure,
           "[" + gitea + R"("status":"up to date",)" + route + "," +
               R"({"endpoint":"m-s","service":"nginx","id":"s2","image":null,)"
               R"("status":"excluded","check":"portainer"},)"
               R"({"endpoint":"m-s","service":"web_app","id":"s1","image":null,)"
               R"("status":"failed","reason":"status 403","check":"portainer"},)"
               R"({"endpoint":"m-s","service":"web_db","id":"s3","image":null,)"
               R"("status":"unknown","reason":"preparing","check":"portainer"}])"},
      }) {
    SCOPED_TRACE(c.name);
    client_.reset();
    // Standard error is cleared per case so the kShow ending checked below is this case's own.
    fake_.err_stream.str("");
    args_.service_id = "all";
    args_.update = true;
    args_.check = c.check;
    args_.json = true;
    fake_.platform.console.set_messages_to_err(true);  // as --json does at start
    client();
    for (const auto& [id, answer] : c.answers) {
      if (std::isdigit(static_cast<unsigned char>(answer[0])) != 0) {
        expect_image_status("services", id).reply(std::stoi(answer), "{}");
      } else {
        expect_image_status("services", id).reply(200, R"({"Status":")" + answer + "\"}");
      }
      // Only outdated services outside the exclusions are force-updated in update mode; s3's
      // refusal becomes its "failed" entry with the reason "not updated: status 500: gone".
      if (!c.check && id != "s2" && answer == "outdated") {
        expect_force_update(id == "s3" ? 500 : 200, id == "s3" ? R"({"message":"gone"})" : "{}");
      }
    }

    EXPECT_EQ(run_action(), c.code);

    // Traced: in check mode a 403 lookup is "failed" but a 500 in update mode is "unknown", and
    // "preparing" is "unknown" with that word as the reason. Both cases end with kExitFailure.
    EXPECT_EQ(fake_.out(), c.document + "\n");
    EXPECT_NE(fake_.err().find(kHide + "gitea_server  "), std::string::npos) << fake_.err();
    EXPECT_TRUE(fake_.err().ends_with(kShow));
  }
}

}  // namespace
}  // namespace pctl
