// The image checks made through Portainer's Docker proxy (PORTAINERCTL_IMAGE_CHECK) against the
// simulator: the same lines as Portainer's image-status route for the same site, a server
// without the route, one registry question per image, and a registry that limits requests.

#include <cstdio>
#include <fstream>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

/// "STATUS BODY" of a GET of |url| with the demo site's API key, by curl.
std::string curl_get(const std::string& url) {
  // The shell runs curl with the URL in single quotes, so it gets the URL as typed. -g stops curl
  // from reading brackets and braces in the URL as patterns. -w adds a space and the HTTP status
  // after the body.
  const std::string command =
      "curl -s -g -w ' %{http_code}' -H 'X-API-Key: "
      "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE=' '" +
      url + "'";
  std::string output;
  // If popen fails, nothing is read and the function returns an empty string. That fails every
  // starts_with check the callers make.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
  }
  // The status is the text after the last space, because -w writes it last and the body may hold
  // spaces of its own. Moving it to the front turns a body {...} with status 200 into "200 {...}".
  const std::size_t blank = output.rfind(' ');
  return blank == std::string::npos ? output
                                    : output.substr(blank + 1) + " " + output.substr(0, blank);
}

// Helpers for these tests: an environment that picks how images are checked, a count of Portainer
// requests, and faults that copy a server without the image-status routes.
class ImageCheckIntegrationTest : public ProductTest {
 protected:
  // With an empty |way| this helper sets no PORTAINERCTL_IMAGE_CHECK, so the program chooses for
  // itself. The fallback run below depends on that.
  Environment checked_by(const std::string& way) {
    Environment env = environment();
    if (!way.empty()) env["PORTAINERCTL_IMAGE_CHECK"] = way;
    return env;
  }
  /// The journal's Portainer requests whose path holds |part|.
  std::size_t count(const std::string& part) {
    std::size_t found = 0;
    for (const auto& entry : sim().journal("portainer")) {
      // This is a substring match on Portainer's journal only. "/docker/distribution/" counts
      // every registry question sent through the Docker proxy. "image_status" counts every call to
      // the route.
      if (entry["path"].get<std::string>().find(part) != std::string::npos) ++found;
    }
    return found;
  }
  /// Community Edition's router: no image-status route, a plain-text 404.
  void without_image_status_routes() {
    // One 404 fault for each route. Each * in a path stands where the endpoint, container, service
    // or stack id goes.
    for (const char* path :
         {"/api/docker/*/containers/*/image_status", "/api/docker/*/services/*/image_status",
          "/api/stacks/*/images_status"}) {
      sim().add_fault({{"path", path},
                       {"status", 404},
                       {"body", "404 page not found\n"},
                       {"content_type", "text/plain; charset=utf-8"}});
    }
  }
};

// Each case runs three times on fresh simulator state: through the route, through the engine's
// distribution endpoint, and with no way set against a server that has lost the route. Both the
// engine run and the fallback run must print what the route run prints.
TEST_F(ImageCheckIntegrationTest, TheDockerProxyCheckPrintsWhatTheRouteDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  // Every case expects exit status 3. That is what a check on this site ends with, because it
  // finds an outdated image.
  for (const Case& c : std::vector<Case>{
           {"containers",
            {"-a", "update_containers", "-e", "nas", "--service-id", "all", "--check"},
            3},
           {"services", {"-a", "update_service", "-e", "m-s", "--service-id", "all", "--check"}, 3},
           {"stacks", {"-a", "update_status", "-e", "m-s", "-s", "all", "--check"}, 3},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-t", "portainer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Resetting before each run means count() sees only the requests of the run that follows.
    sim().reset();
    RunResult route = run(args, checked_by("portainer"));
    EXPECT_EQ(count("/docker/distribution/"), 0u);
    sim().reset();
    RunResult engine = run(args, checked_by("engine"));
    // The engine way must never touch the route, and it must ask the registry at least once.
    EXPECT_EQ(count("image_status"), 0u);
    EXPECT_GT(count("/docker/distribution/"), 0u);
    sim().reset();
    // These faults are added after the last reset, so only the fallback run and the forced run
    // meet a server without the route.
    without_image_status_routes();
    RunResult fallback = run(args, checked_by(""));

    EXPECT_EQ(route.exit_code, c.code) << route.out << route.err;
    EXPECT_EQ(action_output(engine), action_output(route));
    EXPECT_EQ(engine.err, route.err);
    EXPECT_EQ(engine.exit_code, route.exit_code);
    // The fallback prints the route's lines even though the route is gone. This shows it switched
    // to asking through the engine.
    EXPECT_EQ(action_output(fallback), action_output(route));
    EXPECT_EQ(fallback.exit_code, route.exit_code);
    // Portainer's route alone, on a server without it: every check fails, as before.
    RunResult forced = run(args, checked_by("portainer"));
    EXPECT_EQ(forced.exit_code, 1) << forced.out;
  }
  // The log is read once, after all cases, so at least one fallback run must have written this
  // note.
  EXPECT_NE(read(log_path()).find("Portainer has no image-status route"), std::string::npos);
}

// In --json output, each container reports which way checked it. An unknown status comes with a
// reason.
TEST_F(ImageCheckIntegrationTest, JsonSaysHowEachImageWasCheckedAndWhyOneIsUnknown) {
  RunResult result = run({"-t", "portainer", "-a", "update_containers", "-e", "nas", "--service-id",
                          "all", "--check", "--json"},
                         checked_by("engine"));
  ASSERT_EQ(result.exit_code, 3) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  std::map<std::string, nlohmann::json> by_name;
  // Keying by container name makes the lookups below independent of array order. A missing name
  // reads as null and fails its comparison.
  for (const auto& item : document) by_name[item["container"]] = item;
  EXPECT_EQ(by_name["gitea-server-1"]["status"], "outdated");
  EXPECT_EQ(by_name["gitea-server-1"]["check"], "engine");
  // A private registry: the engine asks it without Portainer's credentials.
  EXPECT_EQ(by_name["mealie-mealie-1"]["status"], "unknown");
  EXPECT_EQ(by_name["mealie-mealie-1"]["reason"],
            "the registry asks for credentials, which Portainer does not give to this check");
  // Built on the host: no repo digest to compare.
  EXPECT_EQ(by_name["bookstack-bookstack-1"]["status"], "skipped") << result.out;
}

// A 429 fault refuses the first |uses| questions for one image. Every case expects exactly two
// questions: one refused, then one more after the single wait.
TEST_F(ImageCheckIntegrationTest, ARateLimitedRegistryIsWaitedForOnceThenTheImageIsUnknown) {
  struct Case {
    const char* name;
    int uses;  // how many answers are refused
    std::vector<std::pair<std::string, std::string>> headers;
    std::string status;
    // How many times the journal should show this image's distribution path.
    std::size_t asked;
  };
  for (const Case& c : std::vector<Case>{
           {"Retry-After, then an answer", 1, {{"Retry-After", "1"}}, "outdated", 2},
           {"no Retry-After, then an answer", 1, {}, "outdated", 2},
           {"still limited after the wait", 5, {{"Retry-After", "1"}}, "unknown", 2},
       }) {
    SCOPED_TRACE(c.name);
    sim().reset();
    // "times" limits how many requests the fault answers. After that the simulator gives its
    // normal answer, which is why a single refusal still ends "outdated".
    nlohmann::json fault = {
        {"path", "/api/endpoints/*/docker/distribution/gitea/gitea:1.21.11/json"},
        {"status", 429},
        {"times", c.uses},
        {"body",
         R"({"message":"toomanyrequests: You have reached your pull rate limit. You may increase )"
         R"(the limit by authenticating and upgrading: https://www.docker.com/increase-rate-limit"})"}};
    // Headers go on the fault only when the case has some. This way the second case sends a 429
    // with no Retry-After at all.
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : c.headers) headers[name] = value;
    if (!headers.empty()) fault["headers"] = headers;
    sim().add_fault(fault);
    RunResult result = run({"-t", "portainer", "-a", "update_containers", "-e", "nas",
                            "--service-id", "all", "--check", "--json"},
                           checked_by("engine"));
    const nlohmann::json document = nlohmann::json::parse(result.out);
    for (const auto& item : document) {
      // Only gitea's item is rate limited, so only its status depends on the case.
      if (item["container"] != "gitea-server-1") continue;
      EXPECT_EQ(item["status"], c.status) << item.dump();
      if (c.status == "unknown") {
        EXPECT_EQ(item["reason"], "rate limited");
      }
    }
    // Two questions even with five refusals: after the wait, a second refusal makes the image
    // unknown, and there is no third try.
    EXPECT_EQ(count("/docker/distribution/gitea/gitea:1.21.11/json"), c.asked);
    // The run goes on: every other container still has its answer.
    EXPECT_EQ(document.size(), 7u) << result.out;
  }
}

TEST_F(ImageCheckIntegrationTest, APathWithAnEncodedSeparatorIsRefusedAsThePortainerProxyDoes) {
  // Journal paths begin with /api/endpoints while these URLs append /endpoints, so the simulator's
  // PORTAINER_URL already ends in /api.
  const std::string base = sim().environment().at("PORTAINER_URL");
  // Asked the way the check asks: slashes as they are.
  const std::string plain =
      curl_get(base + "/endpoints/4/docker/distribution/gitea/gitea:1.21.11/json");
  // The status leads the string because curl_get moves it to the front.
  EXPECT_TRUE(plain.starts_with("200 ")) << plain;
  EXPECT_NE(plain.find("\"digest\":\"sha256:"), std::string::npos) << plain;
  const std::string encoded =
      curl_get(base + "/endpoints/4/docker/distribution/gitea%2Fgitea:1.21.11/json");
  // Only the status is checked. A %2F in place of the slash between repository and name gets 403,
  // not the digest.
  EXPECT_TRUE(encoded.starts_with("403")) << encoded;
}

// The endpoint rack is down. With the route or with the engine, the stacks' lines and exit status
// must match.
TEST_F(ImageCheckIntegrationTest, TheStacksOfADownEndpointReadAsWithTheRoute) {
  std::vector<std::string> args{"-t", "portainer", "-a", "update_status",
                                "-e", "rack",      "-s", "all"};
  RunResult route = run(args, checked_by("portainer"));
  RunResult engine = run(args, checked_by("engine"));
  EXPECT_EQ(action_output(engine), action_output(route));
  EXPECT_EQ(engine.exit_code, route.exit_code) << route.out << route.err;
}

// Tests on a large site that the simulator binary generates once per test in SetUp.
class GeneratedSiteImageCheckTest : public ImageCheckIntegrationTest {
 protected:
  void SetUp() override {
    ImageCheckIntegrationTest::SetUp();
    // Two endpoints: the first a Swarm manager, the second 200 compose containers of 20 images.
    fixture_ = dir_ + "/generated.json";
    const std::string command = std::string(PCTL_SIM_BINARY) +
                                " --generate-fixture --endpoints 2 --stacks 40 --containers 400"
                                " --images 20 > " +
                                fixture_;
    // A nonzero status, for example from a failed generation or a failed redirect, stops the test
    // before any run.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  Environment generated(const std::string& way) {
    Environment env = checked_by(way);
    env["VAULT_TOKEN"] = "bench-root-token";
    return env;
  }
};

// 200 containers share 20 images. Either way, the program must ask once per image, not once per
// container.
TEST_F(GeneratedSiteImageCheckTest, TwoHundredContainersOfTwentyImagesAskTwentyQuestions) {
  for (const std::string way : {"portainer", "engine"}) {
    SCOPED_TRACE(way);
    // Clearing only the journal keeps the generated site. Each loop then counts just its own run's
    // requests.
    sim().clear_journal();
    RunResult result = run({"-t", "portainer", "-a", "update_containers", "-e", "host-002",
                            "--service-id", "all", "--check", "--json"},
                           generated(way));
    ASSERT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out).size(), 200u);
    // The engine way asks the registry through the proxy, and the route way asks the image-status
    // route. Both must ask exactly 20 times.
    EXPECT_EQ(count(way == "engine" ? "/docker/distribution/" : "/image_status"), 20u);
  }
}

}  // namespace
}  // namespace pctl::testing
