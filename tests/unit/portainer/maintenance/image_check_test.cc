/*
 * Checks how ImageChecks decides whether the image of a container, a service or a whole stack is
 * updated, outdated or skipped. It does so either through Portainer's image-status route or by
 * comparing the local image's RepoDigests with the registry digest fetched through the Docker
 * proxy. The fixture builds one ImageChecks lazily over a FakePlatform, giving it a JSON fetcher
 * that yields the status number for any non-200 answer, a raw fetcher, the fake clock for
 * rate-limit waits and the log. Tests queue GET answers before each check, and resetting checks_
 * starts a new run. An answer's result is either Json with a Status or a bare int status, beside a
 * reason and the way taken.
 */
#include "portainer/maintenance/image_check.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace pctl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBase = "http://pt.test/api";
constexpr const char* kLocalDigest =
    "sha256:1111111111111111111111111111111111111111111111111111111111111111";
constexpr const char* kNewDigest =
    "sha256:2222222222222222222222222222222222222222222222222222222222222222";
constexpr const char* kImageId =
    "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// A distribution answer whose Descriptor.digest is |digest|, the value the local RepoDigests are
// compared with.
std::string distribution_answer(const std::string& digest) {
  return R"({"Descriptor":{"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)"
         R"("digest":")" +
         digest + R"(","size":527},"Platforms":[{"architecture":"amd64","os":"linux"}]})";
}

// |repo_digests| is spliced in as raw JSON text, so cases can pass a list, [] or null.
std::string inspect_answer(const std::string& repo_digests) {
  return std::string(R"({"Id":")") + kImageId +
         R"(","RepoTags":["registry.example:5000/team/app:1.2"],)" + R"("RepoDigests":)" +
         repo_digests + "}";
}

HttpRequest get_request(const std::string& path) {
  HttpRequest request;
  request.method = "GET";
  request.url = kBase + path;
  return request;
}

class ImageCheckTest : public ::testing::Test {
 protected:
  // The setting only counts when the object is first built; later calls, with or without an
  // argument, return the same instance until checks_ is reset, which is how a kAuto or kPortainer
  // run carries on through plain checks() calls.
  ImageChecks& checks(ImageCheckSetting setting = ImageCheckSetting::kEngine) {
    if (!checks_) {
      checks_ = std::make_unique<ImageChecks>(
          setting,
          [this](const std::string& path, int) -> std::variant<Json, int> {
            HttpResponse answer = fake_.http.send(get_request(path));
            if (answer.status != 200) return answer.status;
            return Json::parse(answer.body);
          },
          [this](const std::string& path, int) { return fake_.http.send(get_request(path)); },
          fake_.clock, fake_.log);
    }
    return *checks_;
  }
  testing::FakeHttp::Expectation& expect(const std::string& path) {
    return fake_.http.expect("GET", kBase + path);
  }
  testing::FakeHttp::Expectation& expect_inspect() {
    return expect("/endpoints/1/docker/images/" + std::string(kImageId) + "/json");
  }
  testing::FakeHttp::Expectation& expect_distribution() {
    // The reference's slashes go into the path as they are.
    return expect("/endpoints/1/docker/distribution/registry.example:5000/team/app:1.2/json");
  }
  // Checks container c1 on endpoint 1, whose local image is kImageId.
  ImageCheckAnswer check_container(
      const std::string& reference = "registry.example:5000/team/app:1.2") {
    return checks().check(1, {"containers", "c1", reference, kImageId});
  }
  // Yields the Json Status, or the int status as text, so a table entry of "500" means the check
  // ended with a numeric result rather than a Status.
  static std::string status(const ImageCheckAnswer& answer) {
    if (const Json* json = std::get_if<Json>(&answer.result)) return (*json)["Status"];
    return std::to_string(std::get<int>(answer.result));
  }

  testing::FakePlatform fake_;
  std::unique_ptr<ImageChecks> checks_;
};

TEST_F(ImageCheckTest, TheLocalRepoDigestsAgainstTheRegistrysDigest) {
  const std::string mine =
      std::string(R"(["registry.example:5000/team/app@)") + kLocalDigest + R"("])";
  struct Case {
    const char* name;
    std::string repo_digests;  // the image inspect's RepoDigests
    int registry_status;       // 0: the registry is not asked
    std::string registry_body;
    std::string status;
    std::string reason;
  };
  // Only a RepoDigests entry of the reference's own repository is compared, so another
  // repository's matching digest still reads outdated; an empty or null list means a locally built
  // image, skipped without asking the registry; each registry failure ends as the int 500 with a
  // reason that depends on the status.
  for (const Case& c : std::vector<Case>{
           {"up to date", mine, 200, distribution_answer(kLocalDigest), "updated", ""},
           {"outdated", mine, 200, distribution_answer(kNewDigest), "outdated", ""},
           {"a digest of another repository only",
            R"(["other/app@)" + std::string(kNewDigest) + R"("])", 200,
            distribution_answer(kNewDigest), "outdated", ""},
           {"built locally", "[]", 0, "", "skipped", ""},
           {"no RepoDigests at all", "null", 0, "", "skipped", ""},
           {"a private registry", mine, 401,
            R"({"message":"unauthorized: authentication required"})", "500",
            std::string(kCredentialsReason)},
           {"a reference the registry does not know", mine, 404,
            R"({"message":"manifest unknown: manifest unknown"})", "500",
            "the registry does not know registry.example:5000/team/app:1.2"},
           {"a registry that cannot be reached", mine, 500,
            R"({"message":"Get \"https://registry.example:5000/v2/\": dial tcp: i/o timeout"})",
            "500",
            "the registry cannot be asked: status 500: Get \"https://registry.example:5000/v2/\": "
            "dial tcp: i/o timeout"},
           {"an answer without a digest", mine, 200, R"({"Descriptor":{}})", "500",
            "the registry's answer was not understood"},
       }) {
    SCOPED_TRACE(c.name);
    checks_.reset();
    expect_inspect().reply(200, inspect_answer(c.repo_digests));
    // A registry_status of 0 queues no distribution answer, since those cases never reach the
    // registry.
    if (c.registry_status != 0) expect_distribution().reply(c.registry_status, c.registry_body);
    const ImageCheckAnswer answer = check_container();
    EXPECT_EQ(status(answer), c.status);
    EXPECT_EQ(answer.reason, c.reason);
    EXPECT_EQ(answer.way, ImageCheckWay::kEngine);
  }
}

TEST_F(ImageCheckTest, DigestPinnedReferencesAndServices) {
  // A service compares the digest pinned in its spec; the local image is not inspected.
  expect_distribution().reply(200, distribution_answer(kNewDigest));
  // The pinned digest is compared directly, so only the distribution answer is queued and the
  // empty image id leads to no inspect.
  EXPECT_EQ(status(checks().check(
                1, {"services", "s1",
                    "registry.example:5000/team/app:1.2@" + std::string(kLocalDigest), ""})),
            "outdated");
  // A digest without a tag names one image for good: nothing is asked.
  EXPECT_EQ(status(check_container("registry.example:5000/team/app@" + std::string(kLocalDigest))),
            "updated");
  // A service without a pinned digest cannot tell what its tasks run.
  EXPECT_EQ(status(checks().check(1, {"services", "s2", "nginx:1.27", ""})), "skipped");
  // A service whose registry wants credentials: "error", as the service route folds it, with the
  // reason kept.
  checks_.reset();
  expect_distribution().reply(401, R"({"message":"unauthorized"})");
  const ImageCheckAnswer refused = checks().check(
      1, {"services", "s3", "registry.example:5000/team/app:1.2@" + std::string(kLocalDigest), ""});
  // A container's credentials failure ends as the int 500, while a service's becomes a Json Status
  // of error with the same reason.
  EXPECT_EQ(status(refused), "error");
  EXPECT_EQ(refused.reason, kCredentialsReason);
}

TEST_F(ImageCheckTest, ARateLimitedRegistryIsWaitedForAsItSaysThenAskedOnceMore) {
  const std::string mine =
      std::string(R"(["registry.example:5000/team/app@)") + kLocalDigest + R"("])";
  const std::string limited =
      R"({"message":"toomanyrequests: You have reached your pull rate limit"})";
  struct Case {
    const char* name;
    std::optional<std::string> retry_after;
    int first_status;
    bool second_limited;
    std::chrono::milliseconds waited;
    std::string status;
  };
  // Retry-After is used only as a number of seconds. When it is missing or a date, the wait falls
  // back to kDefaultRateLimitWait. A toomanyrequests message under a 500 counts as a limit too,
  // and a long wait is cut to kRateLimitWaitBudget.
  for (const Case& c : std::vector<Case>{
           {"Retry-After in seconds", "7", 429, false, 7s, "updated"},
           {"no Retry-After: the short default", std::nullopt, 429, false, kDefaultRateLimitWait,
            "updated"},
           {"Retry-After as a date: the short default", "Wed, 21 Oct 2026 07:28:00 GMT", 429, false,
            kDefaultRateLimitWait, "updated"},
           {"toomanyrequests relayed as a 500", std::nullopt, 500, false, kDefaultRateLimitWait,
            "updated"},
           {"a Retry-After beyond the run's budget", "3600", 429, false, kRateLimitWaitBudget,
            "updated"},
           {"still limited after the wait", "1", 429, true, 1s, "500"},
       }) {
    SCOPED_TRACE(c.name);
    checks_.reset();
    // The clock belongs to fake_, not to checks_, so its recorded sleeps are cleared by hand for
    // each case.
    fake_.clock.sleeps.clear();
    expect_inspect().reply(200, inspect_answer(mine));
    // The reference is kept so the Retry-After header goes on this first answer only.
    auto& first = expect_distribution().reply(c.first_status, limited);
    if (c.retry_after) first.header("Retry-After", *c.retry_after);
    if (c.second_limited) {
      expect_distribution().reply(429, limited).header("Retry-After", "1");
    } else {
      expect_distribution().reply(200, distribution_answer(kLocalDigest));
    }
    const ImageCheckAnswer answer = check_container();
    EXPECT_EQ(status(answer), c.status);
    if (c.second_limited) {
      EXPECT_EQ(answer.reason, kRateLimitedReason);
    }
    // Exactly one sleep per case: after one wait the registry is asked once more, and a second
    // limit ends the check with kRateLimitedReason instead of waiting again.
    EXPECT_EQ(fake_.clock.sleeps, std::vector<std::chrono::milliseconds>{c.waited});
  }
}

TEST_F(ImageCheckTest, TheWaitsOfOneRunStayWithinTheBudget) {
  const std::string limited = R"({"message":"toomanyrequests"})";
  // Two references, each limited twice: the first takes the whole budget, the second is not
  // asked again.
  for (const char* image : {"a/one:1", "a/two:1"}) {
    expect("/endpoints/1/docker/distribution/" + std::string(image) + "/json")
        .reply(429, limited)
        .header("Retry-After", "60");
  }
  // A second limited answer for a/one:1 ends its check after the single wait; a/two:1 gets only
  // one answer, because the spent budget keeps it from being asked again.
  expect("/endpoints/1/docker/distribution/a/one:1/json").reply(429, limited);
  EXPECT_EQ(
      checks().check(1, {"services", "s1", "a/one:1@" + std::string(kLocalDigest), ""}).reason,
      kRateLimitedReason);
  EXPECT_EQ(
      checks().check(1, {"services", "s2", "a/two:1@" + std::string(kLocalDigest), ""}).reason,
      kRateLimitedReason);
  // A single sleep equal to the budget: the first reference's wait was held to it, and the second
  // reference's limit caused no sleep at all.
  EXPECT_EQ(fake_.clock.sleeps, std::vector<std::chrono::milliseconds>{kRateLimitWaitBudget});
}

TEST_F(ImageCheckTest, ItemsSharingAReferenceAndAnImageShareOneCheck) {
  // One inspect and one distribution answer serve all three containers, since items with the same
  // reference and image share a single check.
  expect_inspect().reply(200, inspect_answer(std::string(R"(["registry.example:5000/team/app@)") +
                                             kLocalDigest + R"("])"));
  expect_distribution().reply(200, distribution_answer(kNewDigest));
  for (const char* id : {"c1", "c2", "c3"}) {
    EXPECT_EQ(status(checks().check(
                  1, {"containers", id, "registry.example:5000/team/app:1.2", kImageId})),
              "outdated");
  }
  // The route: one request answers the containers of the same reference and image; a service
  // asks for its own (its answer depends on its tasks too).
  checks_.reset();
  expect("/docker/1/containers/c1/image_status?refresh=true")
      .reply(200, R"({"Status":"outdated"})");
  expect("/docker/1/services/s1/image_status?refresh=true").reply(200, R"({"Status":"updated"})");
  expect("/docker/1/services/s2/image_status?refresh=true").reply(200, R"({"Status":"preparing"})");
  // Only c1's route answer is queued, yet c2 also reads outdated from that same request.
  for (const char* id : {"c1", "c2"}) {
    const ImageCheckAnswer answer =
        checks(ImageCheckSetting::kPortainer).check(1, {"containers", id, "app:1", kImageId});
    EXPECT_EQ(status(answer), "outdated");
    EXPECT_EQ(answer.way, ImageCheckWay::kPortainer);
  }
  // checks() keeps the kPortainer instance built above; each service still needs its own route
  // answer, and a Status such as preparing is passed on unchanged.
  EXPECT_EQ(status(checks().check(1, {"services", "s1", "app:1@" + std::string(kLocalDigest), ""})),
            "updated");
  EXPECT_EQ(status(checks().check(1, {"services", "s2", "app:1@" + std::string(kLocalDigest), ""})),
            "preparing");
}

TEST_F(ImageCheckTest, AutoFallsBackOnTheRoutes404ForTheRestOfTheRun) {
  // A 404 is told by its status: Community Edition's plain-text body is never read.
  expect("/docker/1/containers/c1/image_status?refresh=true").reply(404, "404 page not found\n");
  // After the route's 404 the check falls back to the Docker proxy, where an empty RepoDigests
  // list makes it skipped.
  expect_inspect().reply(200, inspect_answer("[]"));
  EXPECT_EQ(
      status(checks(ImageCheckSetting::kAuto).check(1, {"containers", "c1", "app:1", kImageId})),
      "skipped");
  // The rest of the run goes straight to the Docker proxy (and reuses the first answer).
  const ImageCheckAnswer second = checks().check(1, {"containers", "c2", "app:1", kImageId});
  EXPECT_EQ(second.way, ImageCheckWay::kEngine);
  fake_.log.open("portainer.log");
  checks().log_answer("c2", second);
  checks().log_answer("c2", second);  // each note once a run
  // Three records, with the route fallback note first.
  ASSERT_EQ(fake_.log.records.size(), 3u);
  EXPECT_EQ(fake_.log.records[0],
            "INFO : Portainer has no image-status route (it answered 404, as Community Edition "
            "does): the image checks of this run are made through its Docker proxy");

  // Forced to the route, a 404 is a failed check as any other status.
  checks_.reset();
  // Under kPortainer the 404 is no cue to fall back: the result is the int 404.
  expect("/docker/1/containers/c1/image_status?refresh=true").reply(404, "404 page not found\n");
  EXPECT_EQ(
      status(
          checks(ImageCheckSetting::kPortainer).check(1, {"containers", "c1", "app:1", kImageId})),
      "404");
}

TEST_F(ImageCheckTest, AStackIsOutdatedWhenAnyOfItsItemsIs) {
  const std::string containers =
      std::string(R"([{"Id":"c1","Image":"a/one:1","ImageID":")") + kImageId +
      R"(","State":"running"},{"Id":"c2","Image":"a/two:1","ImageID":"sha256:bb","State":"running"}])";
  // The containers of a Compose stack are listed with a URL-encoded label filter on
  // com.docker.compose.project=web.
  expect(
      "/endpoints/1/docker/containers/json?all=1&filters=%7B%22label%22%3A%20%5B%22com.docker."
      "compose.project%3Dweb%22%5D%7D")
      .reply(200, containers);
  expect("/endpoints/1/docker/images/" + std::string(kImageId) + "/json")
      .reply(200, std::string(R"({"RepoDigests":["a/one@)") + kLocalDigest + R"("]})");
  // c2's image has no RepoDigests, so it is skipped; c1 alone being outdated makes the whole stack
  // outdated.
  expect("/endpoints/1/docker/images/sha256:bb/json").reply(200, R"({"RepoDigests":[]})");
  expect("/endpoints/1/docker/distribution/a/one:1/json")
      .reply(200, distribution_answer(kNewDigest));
  // The fourth argument selects Swarm and the fifth tells whether the stack is active, as the
  // calls below show.
  EXPECT_EQ(status(checks().check_stack(1, 5, "web", false, true, 20)), "outdated");

  // Swarm: the services of the stack's namespace; the list is asked once.
  const std::string services =
      std::string(R"([{"ID":"s1","Spec":{"Labels":{"com.docker.stack.namespace":"app"},)") +
      R"("TaskTemplate":{"ContainerSpec":{"Image":"a/one:1@)" + kLocalDigest + R"("}}}},)" +
      R"({"ID":"s9","Spec":{"Labels":{"com.docker.stack.namespace":"other"}}}])";
  expect("/endpoints/1/docker/services").reply(200, services);
  // s1 is in namespace app and s9 is not, so only s1's pinned digest is compared.
  EXPECT_EQ(status(checks().check_stack(1, 6, "app", true, true, 20)), "outdated");
  // A namespace with no services has nothing outdated and reads updated.
  EXPECT_EQ(status(checks().check_stack(1, 7, "empty", true, true, 20)), "updated");
  // Inactive: nothing to check; a down endpoint: "error", as the route answers.
  EXPECT_EQ(status(checks().check_stack(1, 8, "web", false, false, 20)), "skipped");
  // A failing services list on endpoint 2 gives a Json Status of error rather than a bare status
  // number.
  expect("/endpoints/2/docker/services").reply(502, "");
  EXPECT_EQ(status(checks().check_stack(2, 9, "app", true, true, 20)), "error");
}

}  // namespace
}  // namespace pctl
