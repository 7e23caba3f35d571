/*
 * Tests the container watch that follows an update. Some tests drive judge_container,
 * read_container_look and split_reference directly. Others run update_containers_action with
 * --wait, or also --rollback, on a fake platform. The fixtures register the image status, inspect,
 * recreate, tag and Gotify routes in the order the action calls them. Checks cover stdout, stderr,
 * the --json document, the Gotify message, the log, and the fake clock's sleeps.
 */
#include "portainer/maintenance/container_watch.h"

#include <gtest/gtest.h>

#include "frontend/maintenance_actions.h"
#include "maintenance_fixture.h"
#include "portainer/maintenance/rollback.h"
#include "run/exit.h"

namespace pctl {
namespace {

using std::chrono::seconds;
using testing::kErr;
using testing::kGotifyUrl;
using testing::kOk;

/// An inspect answer shaped as Docker's: |health| empty for a container without a HEALTHCHECK.
std::string inspect_answer(const std::string& id, const std::string& image,
                           const std::string& status, const std::string& health = "",
                           int restarts = 0, int exit_code = 0) {
  // Running is derived from the status, so only a "running" status reads as running.
  Json state = {{"Status", status},
                {"Running", status == "running"},
                {"ExitCode", exit_code},
                {"StartedAt", "2026-12-18T02:00:00.123Z"}};
  // Only a container with a health check gets a Health block; an "unhealthy" one gets a failing
  // streak of 3 and a last log entry with exit code 1.
  if (!health.empty()) {
    state["Health"] = {{"Status", health},
                       {"FailingStreak", health == "unhealthy" ? 3 : 0},
                       {"Log", Json::array({{{"ExitCode", health == "unhealthy" ? 1 : 0},
                                             {"Output", "cat: /app/ok: No such file\n"}}})}};
  }
  // Name is always "/Alpha", so every look reads as the container Alpha; Config.Image carries the
  // reference that the rollback splits into repo and tag.
  return compact_json(Json{{"Id", id},
                           {"Name", "/Alpha"},
                           {"Image", image},
                           {"RestartCount", restarts},
                           {"State", state},
                           {"Config", {{"Image", "reg:5000/alpha:3"}}}});
}

// Each case compares a look taken after some time against a first look with no restarts, so a
// restart count of 2 means two restarts since the recreate.
TEST(ContainerJudgementTest, EachStateOfTheEngineIsJudged) {
  struct Case {
    std::string status;
    std::string health;
    long restarts;
    long running_for;
    ContainerVerdict verdict;
    std::string words;
  };
  const Case cases[] = {
      {"running", "starting", 0, 30, ContainerVerdict::kPending, "starting"},
      {"running", "healthy", 0, 0, ContainerVerdict::kPassed, "healthy"},
      {"running", "unhealthy", 0, 9, ContainerVerdict::kFailed, "unhealthy"},
      {"exited", "", 0, 1, ContainerVerdict::kFailed, "exited (code 3)"},
      {"dead", "", 0, 1, ContainerVerdict::kFailed, "dead"},
      {"restarting", "starting", 0, 1, ContainerVerdict::kFailed, "restarting"},
      // A restart policy brings it back between two looks: only the count tells.
      {"running", "starting", 2, 12, ContainerVerdict::kFailed, "restarted 2 times"},
      {"running", "", 0, 9, ContainerVerdict::kPending, "running"},
      {"running", "", 0, 10, ContainerVerdict::kPassed, "running for 10 s (no health check)"},
      {"created", "", 0, 30, ContainerVerdict::kPending, "created"},
      {"paused", "", 0, 30, ContainerVerdict::kPending, "paused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + "/" + c.health);
    // The first look is a running container, marked "starting" when the case has a health check,
    // as a container just after its recreate.
    const ContainerLook first = read_container_look(Json::parse(
        inspect_answer("n", "sha256:2", "running", c.health.empty() ? "" : "starting")));
    ContainerLook now = read_container_look(
        Json::parse(inspect_answer("n", "sha256:2", c.status, c.health, c.restarts, 3)));
    // The last argument is the grace time: without a health check, running for 9 s is still
    // pending and running for 10 s passes.
    const ContainerJudgement judged =
        judge_container(first, now, seconds(c.running_for), seconds(10));
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.words, c.words);
  }
}

TEST(ContainerJudgementTest, TheInspectIsReadAsTheEngineAnswersIt) {
  const ContainerLook look = read_container_look(
      Json::parse(inspect_answer("a2", "sha256:abc", "running", "unhealthy", 1)));
  EXPECT_EQ(look.id, "a2");
  EXPECT_EQ(look.name, "Alpha");
  EXPECT_EQ(look.image, "sha256:abc");
  EXPECT_EQ(look.reference, "reg:5000/alpha:3");
  EXPECT_EQ(look.health, "unhealthy");
  EXPECT_EQ(look.restart_count, 1);
  EXPECT_EQ(look.last_check_output, "cat: /app/ok: No such file");
  // Docker's "none" is a health check switched off: no health check at all.
  Json off = Json::parse(inspect_answer("a2", "sha256:abc", "running", "none"));
  EXPECT_FALSE(read_container_look(off).health);
}

// The cases check these rules: a port's colon is not a tag, a missing tag becomes "latest", and a
// digest is dropped. A bare image id or an empty reference gives no repo and tag.
TEST(ImageReferenceTest, AReferenceSplitsIntoTheRepositoryAndTagOfTheTagRoute) {
  struct Case {
    std::string reference;
    std::optional<std::string> repo;
    std::string tag;
  };
  const Case cases[] = {
      {"127.0.0.1:5000/test/app:latest", "127.0.0.1:5000/test/app", "latest"},
      {"127.0.0.1:5000/test/app", "127.0.0.1:5000/test/app", "latest"},
      {"nginx", "nginx", "latest"},
      {"gitea/gitea:1.22@sha256:0123", "gitea/gitea", "1.22"},
      {"gitea/gitea@sha256:0123", "gitea/gitea", "latest"},
      {"sha256:0123456789ab", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::optional<ImageTag> split = split_reference(c.reference);
    ASSERT_EQ(split.has_value(), c.repo.has_value());
    if (!split) continue;
    EXPECT_EQ(split->repo, *c.repo);
    EXPECT_EQ(split->tag, c.tag);
  }
}

/// update_containers --wait of the container Alpha (a1), outdated, on the small site.
class ContainerWatchTest : public testing::MaintenanceTest {
 protected:
  // One job keeps the watch on a single worker; the log is opened so the failure tests can read
  // its records.
  ContainerWatchTest() {
    args_.service_id = "a1";
    args_.wait = true;
    fake_.env.set("PORTAINERCTL_JOBS", "1");
    fake_.log.open("/var/log/portainerctl.log");
  }
  void expect_outdated() {
    expect_image_status("containers", "a1").reply(200, R"({"Status":"outdated","Message":""})");
  }
  testing::FakeHttp::Expectation& expect_inspect(const std::string& id) {
    return fake_.http.expect("GET", url("/endpoints/1/docker/containers/" + id + "/json"));
  }
  testing::FakeHttp::Expectation& expect_recreate(const std::string& id) {
    return fake_.http.expect("POST", url("/docker/1/containers/" + id + "/recreate"));
  }
  // reg:5000/alpha:3 from Config.Image splits into repo reg:5000/alpha, URL-encoded here, and tag
  // 3, which are put back on the old image sha256:00d.
  testing::FakeHttp::Expectation& expect_tag_back() {
    return fake_.http.expect(
        "POST", url("/endpoints/1/docker/images/sha256:00d/tag?repo=reg%3A5000%2Falpha&tag=3"));
  }
  void expect_gotify() { fake_.http.expect("POST", kGotifyUrl).reply(200, R"({"id":1})"); }
  /// The action's exit status, with the --json document in |json_|.
  int run_action() {
    args_.json = true;
    Config config;
    ActionContext context{args_, config, "/c", client(), fake_.platform};
    const int status = update_containers_action(context);
    const std::string out = fake_.out();
    const std::size_t document = out.rfind(R"([{"endpoint")");
    json_ = document == std::string::npos ? Json() : Json::parse(out.substr(document));
    return status;
  }
  // The status of the first item of the --json document, which is Alpha in these tests.
  std::string status_of_alpha() const { return json_.at(0).at("status"); }
  Json json_;
};

// Looks at a2 answer starting, starting, healthy: two 5 s polls pass before it is healthy, hence
// "healthy after 10 s".
TEST_F(ContainerWatchTest, ARecreatedContainerIsWatchedUntilItIsHealthy) {
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "healthy"));
  expect_gotify();

  EXPECT_EQ(run_action(), kExitOk);
  const std::string out = fake_.out();
  // The status line ends as the act is answered; the outcome comes once the watch is over.
  EXPECT_NE(out.find("Alpha       \x1b[93m\xE2\x86\xBB\x1b[0m alpha:3\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Watching 1 container after the update (for up to 300 s)...\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Alpha       " + kOk + " healthy after 10 s\n"), std::string::npos) << out;
  EXPECT_EQ(status_of_alpha(), "updated");
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Services updated: Alpha"});
  EXPECT_EQ(fake_.clock.sleeps, (std::vector<std::chrono::milliseconds>{seconds(5), seconds(5)}));
  // After the loaded requests come the image status, the inspect of a1, then the recreate at
  // offset 2, which must ask for a pull.
  const HttpRequest recreate = fake_.http.requests()[load_requests_ + 2];
  EXPECT_EQ(std::get<TextBody>(recreate.body).content, R"({"pullImage":true})");
}

/// A container that fails its watch in one way, seen on the second look after the recreate.
struct FailedWatch {
  std::string look;
  std::string line;
};

class FailedContainerWatchTest : public ContainerWatchTest,
                                 public ::testing::WithParamInterface<FailedWatch> {};

// Each case fails on the second look at a2, after one 5 s poll, so every reason ends in "after 5
// s".
TEST_P(FailedContainerWatchTest, IsAFailedItemInEveryReport) {
  const FailedWatch& c = GetParam();
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, c.look);
  expect_gotify();

  // A failed watch makes the whole action exit with kExitFailure and sets Alpha's status to
  // "unhealthy" whatever the kind of failure.
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(kErr + " " + c.line + "\n"), std::string::npos) << fake_.err();
  EXPECT_EQ(status_of_alpha(), "unhealthy");
  EXPECT_EQ(json_.at(0).at("reason"), c.line);
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{"Services failed after the update: Alpha (" + c.line + ")"});
  const std::vector<std::string>& log = fake_.log.records;
  // The log record has the form "ERROR : container <name>: <reason>".
  EXPECT_NE(std::find(log.begin(), log.end(), "ERROR : container Alpha: " + c.line), log.end());
}

INSTANTIATE_TEST_SUITE_P(
    EachFailure, FailedContainerWatchTest,
    ::testing::Values(FailedWatch{inspect_answer("a2", "sha256:new", "running", "unhealthy"),
                                  "unhealthy after 5 s"},
                      FailedWatch{inspect_answer("a2", "sha256:new", "exited", "", 0, 2),
                                  "exited (code 2) after 5 s"},
                      FailedWatch{inspect_answer("a2", "sha256:new", "restarting", "starting"),
                                  "restarting after 5 s"},
                      FailedWatch{inspect_answer("a2", "sha256:new", "running", "starting", 3),
                                  "restarted 3 times after 5 s"}));

// Unhealthy on the first look gives "after 0 s", and the check's output, without its trailing
// newline, follows on an indented "last check:" line.
TEST_F(ContainerWatchTest, AnUnhealthyHealthCheckShowsItsLastOutput) {
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "unhealthy"));
  expect_gotify();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(kErr + " unhealthy after 0 s\n    last check: cat: /app/ok: No such "
                                    "file\n"),
            std::string::npos)
      << fake_.err();
}

// With a 12 s window the looks come at 0, 5 and 10 s, and a 2 s sleep reaches the window's end. A
// container still starting there gets "unknown", which does not fail the run.
TEST_F(ContainerWatchTest, StillStartingAtTheWindowsEndIsUnknownAndNoFailure) {
  fake_.env.set("PORTAINERCTL_WAIT_SECONDS", "12");
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
  expect_inspect("a2")
      .reply(200, inspect_answer("a2", "sha256:new", "running", "starting"))
      .repeatedly();
  expect_gotify();
  EXPECT_EQ(run_action(), kExitOk);
  EXPECT_NE(fake_.out().find("Alpha       \x1b[93m?\x1b[0m still starting after 12 s\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_EQ(status_of_alpha(), "unknown");
  EXPECT_EQ(json_.at(0).at("reason"), "still starting after 12 s");
  // Polls at 0, 5 and 10 s, then the last look at the window's end.
  EXPECT_EQ(fake_.clock.sleeps,
            (std::vector<std::chrono::milliseconds>{seconds(5), seconds(5), seconds(2)}));
}

// With a 7 s grace time, the look at 0 s and the look at 5 s are too early; a 2 s sleep then
// reaches 7 s, and that look passes.
TEST_F(ContainerWatchTest, WithoutAHealthCheckItMustStayRunningForTheGraceTime) {
  fake_.env.set("PORTAINERCTL_WAIT_GRACE_SECONDS", "7");
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running")).repeatedly();
  expect_gotify();
  EXPECT_EQ(run_action(), kExitOk);
  EXPECT_NE(fake_.out().find(kOk + " running for 7 s (no health check)\n"), std::string::npos)
      << fake_.out();
  EXPECT_EQ(fake_.clock.sleeps, (std::vector<std::chrono::milliseconds>{seconds(5), seconds(2)}));
}

// The old and new images are both sha256:same, so the outcome says "image unchanged" and the
// status is "unchanged" instead of "updated".
TEST_F(ContainerWatchTest, TheSameImageAfterTheRecreateIsSaid) {
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:same", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:same", "running", "healthy"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:same", "running", "healthy"));
  expect_gotify();
  EXPECT_EQ(run_action(), kExitOk);
  EXPECT_NE(fake_.out().find(kOk + " recreated, image unchanged; healthy after 0 s\n"),
            std::string::npos)
      << fake_.out();
  EXPECT_EQ(status_of_alpha(), "unchanged");
}

// The list's ImageID serves as the image before the recreate, so a1 must never be inspected.
TEST_F(ContainerWatchTest, TheImageTheLoadedListGaveIsTheOneBeforeWithoutAnInspect) {
  // Registered before the fixture's list is asked for: this one answers the load.
  fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
      .reply(200, R"([{"Names": ["/Alpha"], "Id": "a1", "Image": "alpha:3",
                       "ImageID": "sha256:same"}])");
  client();
  expect_outdated();
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:same", "running", "healthy"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:same", "running", "healthy"));
  expect_gotify();
  EXPECT_EQ(run_action(), kExitOk);
  EXPECT_EQ(status_of_alpha(), "unchanged");
  for (const std::string& request : requests_after_load()) {
    EXPECT_EQ(request.find("/containers/a1/json"), std::string::npos) << request;
  }
}

// With every container selected, w1's image status answers with cut-off JSON. Alpha, recreated
// before that, must still be watched and reported as updated.
TEST_F(ContainerWatchTest, ARunStoppedByAnUndecodableStatusStillReportsWhatItWatches) {
  args_.service_id = "all";
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "healthy"));
  expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "healthy"));
  expect_image_status("containers", "w1").reply(200, R"({"Status": )");
  run_action();
  EXPECT_NE(fake_.out().find("Watching 1 container after the update"), std::string::npos)
      << fake_.out();
  EXPECT_NE(fake_.out().find(kOk + " healthy after 0 s\n"), std::string::npos) << fake_.out();
  EXPECT_EQ(status_of_alpha(), "updated");
}

// A recreate answered with 500 starts no watch: no "Watching" header, status "failed", and the
// engine's message in the reason.
TEST_F(ContainerWatchTest, ARefusedRecreateIsReportedAsWithoutAWatch) {
  client();
  expect_outdated();
  expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
  expect_recreate("a1").reply(500, R"({"message":"Pull image error: denied"})");
  expect_gotify();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_EQ(fake_.out().find("Watching"), std::string::npos) << fake_.out();
  EXPECT_NE(fake_.err().find(kErr + " not recreated: status 500: Pull image error: denied\n"),
            std::string::npos);
  EXPECT_EQ(status_of_alpha(), "failed");
}

/// --rollback: the previous image tagged back and the container recreated without a pull.
class ContainerRollbackTest : public ContainerWatchTest {
 protected:
  // Every test of this fixture also sets --rollback on top of --wait.
  ContainerRollbackTest() { args_.rollback = true; }
  // The new container a2 is unhealthy on its first look, so the rollback starts at once.
  void expect_failed_update() {
    client();
    expect_outdated();
    expect_inspect("a1").reply(200, inspect_answer("a1", "sha256:00d", "running", "healthy"));
    expect_recreate("a1").reply(200, inspect_answer("a2", "sha256:new", "running", "starting"));
    expect_inspect("a2").reply(200, inspect_answer("a2", "sha256:new", "running", "unhealthy"));
  }
};

// A successful rollback still makes the run exit with kExitFailure, because the update itself
// failed.
TEST_F(ContainerRollbackTest, TheOldImageIsTaggedBackAndTheContainerRecreatedWithoutAPull) {
  expect_failed_update();
  expect_tag_back().reply(201, "");
  expect_recreate("a2").reply(200, inspect_answer("a3", "sha256:00d", "running", "starting"));
  expect_inspect("a3").reply(200, inspect_answer("a3", "sha256:00d", "running", "healthy"));
  expect_gotify();

  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(
                kErr + " unhealthy after 0 s; rolled back to sha256:00d, healthy after 0 s\n"),
            std::string::npos)
      << fake_.err();
  EXPECT_EQ(status_of_alpha(), "rolled back");
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{
                "Services failed after the update: Alpha (unhealthy after 0 s, rolled back)"});
  const std::vector<HttpRequest> requests = fake_.http.requests();
  // The last three requests are the recreate, the inspect of a3 and the Gotify POST, so the
  // recreate is third from the end; it must not pull.
  const HttpRequest& again = requests[requests.size() - 3];
  EXPECT_EQ(again.url, url("/docker/1/containers/a2/recreate"));
  EXPECT_EQ(std::get<TextBody>(again.body).content, R"({"pullImage":false})");
}

/// A tag route's answer that keeps the rollback from happening, and the words for it.
struct RefusedTag {
  int status;
  std::string body;
  std::string words;
};

class RefusedTagTest : public ContainerRollbackTest,
                       public ::testing::WithParamInterface<RefusedTag> {};

// No recreate of a2 is registered here: a refused tag must stop the rollback before any recreate.
TEST_P(RefusedTagTest, NamesWhatKeptTheRollbackFromHappening) {
  expect_failed_update();
  expect_tag_back().reply(GetParam().status, GetParam().body);
  expect_gotify();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(kErr + " unhealthy after 0 s; " + GetParam().words + "\n"),
            std::string::npos)
      << fake_.err();
  EXPECT_EQ(status_of_alpha(), "rollback failed");
  EXPECT_EQ(json_.at(0).at("reason"), "unhealthy after 0 s; " + GetParam().words);
}

// A 404 means the previous image is gone. A 403 gets a reason that names the tag route and
// Portainer's proxy, with the engine's message inside it.
INSTANTIATE_TEST_SUITE_P(
    EachRefusal, RefusedTagTest,
    ::testing::Values(
        RefusedTag{404, R"({"message":"No such image: sha256:00d"})",
                   "the previous image is gone (pruned): no rollback possible"},
        RefusedTag{403, R"({"message":"Access denied to resource","details":"Unauthorized"})",
                   "rollback failed: Portainer refused to tag the previous image (status 403: "
                   "Access denied to resource): the rollback needs the Docker image tag route "
                   "(POST /images/{id}/tag) through Portainer's proxy, which this API key's user "
                   "may not use"}));

// The rolled-back container a3 exits with code 1, so the rollback counts as failed and its reason
// says that sha256:00d fails too.
TEST_F(ContainerRollbackTest, APreviousImageThatFailsTooIsARollbackFailed) {
  expect_failed_update();
  expect_tag_back().reply(201, "");
  expect_recreate("a2").reply(200, inspect_answer("a3", "sha256:00d", "running", "starting"));
  expect_inspect("a3").reply(200, inspect_answer("a3", "sha256:00d", "exited", "", 0, 1));
  expect_gotify();
  EXPECT_EQ(run_action(), kExitFailure);
  EXPECT_NE(fake_.err().find(kErr + " unhealthy after 0 s; rollback failed: rolled back to "
                                    "sha256:00d, which is exited (code 1) after 0 s too\n"),
            std::string::npos)
      << fake_.err();
  EXPECT_EQ(status_of_alpha(), "rollback failed");
}

}  // namespace
}  // namespace pctl
