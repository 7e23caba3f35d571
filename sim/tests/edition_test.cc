// The two editions: the routes a Community server lacks, the edition it reports, and the stack
// webhook's rule with the modelled commits of git stacks.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// AutoUpdate webhook put on blog in fixture_text; blog is not git-based, so a Community call on it
// answers 204 and redeploys nothing.
constexpr const char* kBlogAutoWebhook = "33333333-3333-4333-8333-333333333333";
// Webhook of the stack old, whose endpoint is down: the Community test expects 204 and no redeploy
// even though its branch has moved on.
constexpr const char* kOldWebhook = "55555555-5555-4555-8555-555555555555";
// Deployed commit of the stack old; its head below differs, and the Community test's last check
// expects old's ConfigHash still to be this value after the web redeploy.
constexpr const char* kOldCommit = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

/// The test fixture with |edition| ("" leaves it out) and webhooks on more stacks: web (git) also
/// has ForceUpdate and the pull |web_pulls|; blog (not git-based) an AutoUpdate webhook besides
/// its Business one; old (git, on the down endpoint) has a commit its branch has moved past.
std::string fixture_text(const std::string& edition, bool web_pulls = true) {
  // Indices follow the shared fixture's order: stacks[0] is web (/api/stacks/1), stacks[1] is blog
  // (/api/stacks/2) and stacks[4] is old (/api/stacks/5).
  Json fixture = Json::parse(test_fixture_text());
  // An empty edition leaves the key out, which the version test reports as EE when no option is
  // given either.
  if (!edition.empty()) fixture["edition"] = edition;
  Json& stacks = fixture["stacks"];
  stacks[0]["auto_update"] = {
      {"webhook", kWebWebhook}, {"force_pull_image", web_pulls}, {"force_update", true}};
  // With web_pulls false, web's webhook has neither a pull nor ForceUpdate, the case the Business
  // test relies on for "nothing to do".
  if (!web_pulls) stacks[0]["auto_update"].erase("force_update");
  stacks[1]["auto_update"] = {{"webhook", kBlogAutoWebhook}, {"force_pull_image", true}};
  // The head differs from the commit, so old's branch has a newer commit than the one deployed.
  stacks[4]["git"] = {{"url", "https://git.example/home/old.git"},
                      {"commit", kOldCommit},
                      {"head", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}};
  stacks[4]["auto_update"] = {{"webhook", kOldWebhook}};
  return fixture.dump();
}

// Only the edition is chosen; the tests that use this pass test_fixture_text(), not fixture_text,
// so the option alone picks the edition.
SimulatorOptions playing(Edition edition) {
  SimulatorOptions options;
  options.edition = edition;
  return options;
}

Reply webhook(SimHarness& sim, const std::string& id) {
  return sim.request(ListenerKind::kPortainer, "POST", "/api/stacks/webhooks/" + id);
}

// A redeploy of the web stack raises this index by one, which the webhook tests compare against a
// value read before it.
Json::number_unsigned_t web_app_version(SimHarness& sim) {
  return sim.get(std::string("/api/endpoints/1/docker/services/") + kWebAppService)
      .json()["Version"]["Index"];
}

// Reads ImageStatus from the simulator's state for the web app service on the first endpoint; ""
// if that service is not listed.
std::string web_app_image_status(SimHarness& sim) {
  const Json state = sim.request(ListenerKind::kPortainer, "GET", "/_sim/state").json();
  for (const Json& service : state["endpoints"][0]["services"]) {
    if (service["ID"] == kWebAppService) return service["ImageStatus"];
  }
  return "";
}

// Ids of the containers on an endpoint; comparing them before and after shows whether anything
// there was recreated.
std::vector<std::string> container_ids(SimHarness& sim, int endpoint) {
  std::vector<std::string> ids;
  for (const Json& c : sim.containers(endpoint)) ids.push_back(c["Id"]);
  return ids;
}

TEST(Edition, CommunityHasNoImageStatusRoutesAndAnswersThemAsUnknownPaths) {
  const std::string container = std::string("/api/docker/2/containers/") + kBlogAppContainer;
  const std::string service = std::string("/api/docker/1/services/") + kWebAppService;
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/stacks/2/images_status?refresh=true"},
      {"GET", container + "/image_status?refresh=true"},
      {"GET", service + "/image_status?refresh=true"},
      {"POST", "/api/stacks/2/images_status/clear"},
      {"POST", container + "/image_status/clear"},
      {"POST", service + "/image_status/clear"},
      {"POST", "/api/stacks/2/images_status"},  // no other method's route: 404, not 405
      {"GET", "/api/no/such/route"},
  };
  // Business answers 200 on the first two routes, showing they exist there and that Community's
  // 404 comes from the edition.
  SimHarness business(test_fixture_text(), playing(Edition::kBusiness));
  EXPECT_EQ(business.get(routes[0].second).status, 200);
  EXPECT_EQ(business.get(routes[1].second).status, 200);
  SimHarness community(test_fixture_text(), playing(Edition::kCommunity));
  for (const auto& [method, path] : routes) {
    // With and without a key: the 404 comes the same either way, so the route is missing, not
    // refused by authentication.
    for (const bool with_key : {true, false}) {
      SCOPED_TRACE(method + " " + path + (with_key ? " with a key" : " without a key"));
      httplib::Headers headers;
      if (with_key) headers.emplace("X-API-Key", kAdminKey);
      const Reply reply =
          community.request(ListenerKind::kPortainer, method, path, "", "", headers);
      EXPECT_EQ(reply.status, 404);
      EXPECT_EQ(reply.body, "404 page not found\n");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  // What both editions have stays.
  EXPECT_EQ(community.post(container + "/recreate", R"({"PullImage":false})").status, 200);
}

TEST(Edition, IsReportedInTheVersionAndTheOptionWinsOverTheFixture) {
  struct Case {
    std::string fixture;  // "" not in the fixture
    std::optional<Edition> option;
    std::string label;
  };
  // Fixture edition alone, then the option over it: "ce" with kBusiness gives EE, "be" with
  // kCommunity gives CE; neither set gives EE.
  const Case cases[] = {{"", std::nullopt, "EE"},
                        {"ce", std::nullopt, "CE"},
                        {"ce", Edition::kBusiness, "EE"},
                        {"be", Edition::kCommunity, "CE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + " / " + c.label);
    SimulatorOptions options;
    options.edition = c.option;
    SimHarness sim(fixture_text(c.fixture), options);
    const Json version = sim.get("/api/system/version").json();
    EXPECT_EQ(version["ServerEdition"], c.label);
    EXPECT_EQ(version["ServerVersion"], "2.21.4");
    // An empty key is refused on the version route, while the status routes below answer without
    // one.
    EXPECT_EQ(sim.get("/api/system/version", "").status, 401);
    // The public status has the same two members in both editions.
    for (const char* path : {"/api/status", "/api/system/status"}) {
      const Json status = sim.get(path, "").json();
      EXPECT_EQ(status["Version"], "2.21.4");
      EXPECT_EQ(status.size(), 2u) << status;
    }
    const Json blog = sim.get("/api/stacks/2").json();
    // Only EE shows a Webhook member on a stack.
    EXPECT_EQ(blog.contains("Webhook"), c.label == "EE") << blog;
  }
}

TEST(Edition, OnlyBusinessReadsTheStackWebhookOfAStringStack) {
  const std::string body =
      R"({"Name": "hooked", "StackFileContent": "services:\n  a:\n    image: nginx\n",
          "Webhook": "not-a-uuid"})";
  // Business checks the Webhook member and refuses "not-a-uuid"; Community ignores it, creates the
  // stack and answers without Webhook.
  SimHarness business(test_fixture_text(), playing(Edition::kBusiness));
  const Reply refused = business.post("/api/stacks/create/standalone/string?endpointId=2", body);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["details"], "invalid Webhook format");
  SimHarness community(test_fixture_text(), playing(Edition::kCommunity));
  const Reply created = community.post("/api/stacks/create/standalone/string?endpointId=2", body);
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_FALSE(created.json().contains("Webhook"));
}

TEST(Edition, CommunityWebhookRedeploysAGitStackOnlyForANewCommitAndThenPulls) {
  SimHarness sim(fixture_text("ce"));
  const Json web = sim.get("/api/stacks/1").json();
  const std::string deployed = web["GitConfig"]["ConfigHash"];
  // ConfigHash is the deployed commit, 40 hex digits.
  ASSERT_EQ(deployed.size(), 40u);
  const auto version = web_app_version(sim);
  const std::vector<std::string> blog_containers = container_ids(sim, 2);
  // Web's image starts outdated, so a redeploy that pulls turns it to updated.
  ASSERT_EQ(web_app_image_status(sim), "outdated");

  // 204 and nothing happens: no new commit (ForceUpdate set, which the webhook does not use),
  // a stack that is not git-based, an offline endpoint.
  for (const char* id : {kWebWebhook, kBlogAutoWebhook, kOldWebhook}) {
    const Reply reply = webhook(sim, id);
    EXPECT_EQ(reply.status, 204) << id;
    EXPECT_EQ(reply.body, "");
  }
  // The Business stack webhook does not exist.
  EXPECT_EQ(webhook(sim, kBlogWebhook).status, 404);
  // An id that is not a UUID is a 400, unlike an unknown UUID's 404.
  EXPECT_EQ(webhook(sim, "not-a-uuid").status, 400);

  // Moves the head of web's repository branch to a new commit; the reply names that commit and the
  // repository.
  const Reply commit = sim.post("/_sim/git/commit", R"({"stack": "web"})");
  ASSERT_EQ(commit.status, 200) << commit.body;
  const std::string head = commit.json()["commit"];
  EXPECT_NE(head, deployed);
  EXPECT_EQ(commit.json()["repository"], "https://git.example/home/docker-compose.git");
  // The webhook answers 204 before the redeploy ends, so the new ConfigHash is polled for.
  ASSERT_EQ(webhook(sim, kWebWebhook).status, 204);
  ASSERT_TRUE(eventually(
      [&] { return sim.get("/api/stacks/1").json()["GitConfig"]["ConfigHash"] == head; }));
  EXPECT_NE(sim.get("/api/stacks/1").json()["UpdateDate"], web["UpdateDate"]);
  // One redeploy, with a pull: the calls before it did nothing (their work ran first).
  EXPECT_EQ(web_app_version(sim), version + 1);
  EXPECT_EQ(web_app_image_status(sim), "updated");
  // Blog's containers keep their ids: only web was redeployed.
  EXPECT_EQ(container_ids(sim, 2), blog_containers);
  // Old still has its first commit: the down endpoint kept it from redeploying.
  EXPECT_EQ(sim.get("/api/stacks/5").json()["GitConfig"]["ConfigHash"], kOldCommit);
}

TEST(Edition, BusinessWebhookRedeploysAGitStackForANewCommitWithoutAPullUnlessAskedTo) {
  // web_pulls false: web's webhook has no force_pull_image and no force_update.
  SimHarness sim(fixture_text("be", false));
  const auto version = web_app_version(sim);
  ASSERT_EQ(webhook(sim, kWebWebhook).status, 204);  // no pull, no new commit: nothing
  // Names the stack by id instead of by name.
  const Reply commit = sim.post("/_sim/git/commit", R"({"stack_id": 1})");
  ASSERT_EQ(commit.status, 200) << commit.body;
  ASSERT_EQ(webhook(sim, kWebWebhook).status, 204);
  ASSERT_TRUE(eventually([&] {
    return sim.get("/api/stacks/1").json()["GitConfig"]["ConfigHash"] == commit.json()["commit"];
  }));
  EXPECT_EQ(web_app_version(sim), version + 1);
  // Redeployed without a pull, the image stays outdated, where Community's redeploy turned it
  // updated.
  EXPECT_EQ(web_app_image_status(sim), "outdated");
}

TEST(Edition, CommitControlRefusals) {
  SimHarness sim(fixture_text("ce"));
  // Each body is refused with 400 and this error text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"stack": "blog"})", "the stack is not git-based"},
      {R"({"stack": "nope"})", "no such stack"},
      {R"({})", "name a stack (stack, stack_id) or a repository"},
      {R"({"stack": "web", "commit": "xyz"})", "commit must be 40 lowercase hex digits"},
  };
  for (const auto& [body, error] : cases) {
    const Reply reply = sim.post("/_sim/git/commit", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.json()["error"], error) << body;
  }
  // A named commit becomes the head of a repository branch.
  const std::string given(40, 'c');
  // Naming a repository and reference instead of a stack sets that branch's head directly.
  const Reply named = sim.post("/_sim/git/commit", R"({"repository": "https://git.example/x.git",
      "reference": "refs/heads/main", "commit": ")" + given +
                                                       R"("})");
  EXPECT_EQ(named.json()["commit"], given);
  const Json heads =
      sim.request(ListenerKind::kPortainer, "GET", "/_sim/state").json()["repository_heads"];
  // Heads are keyed as url#reference.
  EXPECT_EQ(heads["https://git.example/x.git#refs/heads/main"], given) << heads;
}

}  // namespace
}  // namespace pctl::sim::testing
