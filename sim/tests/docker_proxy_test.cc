// The Docker Engine behind Portainer's proxy.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Sorted first names of a container list, so tests can compare sets without caring about list
// order.
std::vector<std::string> names_of(const Json& containers) {
  std::vector<std::string> names;
  for (const auto& c : containers) names.push_back(c["Names"][0].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a simulator built from the harness's default fixture.
class DockerProxyTest : public ::testing::Test {
 protected:
  SimHarness sim_;
};

TEST_F(DockerProxyTest, ListsComposeContainersWithTheirLabels) {
  Json all = sim_.containers(2);
  // Endpoint 2 holds these five containers when all are listed.
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"/blog-app-1", "/blog-db-1", "/lonely",
                                                     "/private-app-1", "/sidecar"}));
  // Finds the blog app by its fixed id to read its labels, image and state.
  const auto blog = std::find_if(all.begin(), all.end(),
                                 [](const Json& c) { return c["Id"] == kBlogAppContainer; });
  ASSERT_NE(blog, all.end());
  EXPECT_EQ((*blog)["Labels"]["com.docker.compose.project"], "blog");
  EXPECT_EQ((*blog)["Labels"]["com.docker.compose.service"], "app");
  EXPECT_EQ((*blog)["Image"], "app/outdated:1");
  EXPECT_EQ((*blog)["State"], "running");
  // Without all=1 only running containers are listed.
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/containers/json").json().size(), 4u);
}

TEST_F(DockerProxyTest, LabelFilterInBothFormsAndInvalidFilters) {
  struct Case {
    std::string filter;
    int status;
    std::vector<std::string> names;
  };
  // Each case is the raw filters value, the expected status and, for 200, the sorted names it
  // selects.
  const std::vector<Case> cases = {
      // The legacy list form, URL-encoded: {"label": ["com.docker.compose.project=blog"]}
      {"%7B%22label%22%3A%20%5B%22com.docker.compose.project%3Dblog%22%5D%7D",
       200,
       {"/blog-app-1", "/blog-db-1"}},
      // The same with "=" left unencoded: the value is split at the first "=" only.
      {"{\"label\":[\"com.docker.compose.project=blog\"]}", 200, {"/blog-app-1", "/blog-db-1"}},
      // The current map form.
      {"%7B%22label%22%3A%7B%22com.docker.compose.project%3Dprivate%22%3Atrue%7D%7D",
       200,
       {"/private-app-1"}},
      {"%7B%22label%22%3A%5B%22com.docker.compose.project%3Dnone%22%5D%7D", 200, {}},
      {"%7Bnot%20json", 400, {}},
      {"%7B%22colour%22%3A%5B%22red%22%5D%7D", 400, {}},
  };
  // The last two cases, invalid JSON and an unknown filter key, both answer 400.
  for (const Case& c : cases) {
    Reply reply = sim_.get("/api/endpoints/2/docker/containers/json?all=1&filters=" + c.filter);
    ASSERT_EQ(reply.status, c.status) << c.filter;
    if (c.status == 200) {
      EXPECT_EQ(names_of(reply.json()), c.names) << c.filter;
    } else {
      // rfind at position 0 checks that the message starts with invalid filter.
      EXPECT_EQ(reply.json()["message"].get<std::string>().rfind("invalid filter", 0), 0u);
    }
  }
}

TEST_F(DockerProxyTest, SwarmTasksCarryTheStackNamespaceNotTheComposeLabel) {
  Json all = sim_.containers(1);
  ASSERT_EQ(all.size(), 3u);  // app x1, cache x2
  // Every task name starts with /web_ and holds a dot, and its labels carry the web stack
  // namespace but no compose project.
  for (const auto& c : all) {
    const std::string name = c["Names"][0];
    EXPECT_EQ(name.rfind("/web_", 0), 0u) << name;
    EXPECT_NE(name.find('.'), std::string::npos) << name;
    EXPECT_EQ(c["Labels"]["com.docker.stack.namespace"], "web");
    EXPECT_FALSE(c["Labels"].contains("com.docker.compose.project"));
  }
  // Filtering endpoint 1 by compose project web therefore finds nothing.
  Reply by_project = sim_.get(
      "/api/endpoints/1/docker/containers/json?all=1&filters=%7B%22label%22%3A%5B%22com.docker."
      "compose.project%3Dweb%22%5D%7D");
  EXPECT_EQ(by_project.json(), Json::array());
}

TEST_F(DockerProxyTest, ServicesAndInfoDependOnTheSwarmRole) {
  // Endpoint 1 is a swarm manager listing the web stack's two services.
  Json services = sim_.get("/api/endpoints/1/docker/services").json();
  ASSERT_EQ(services.size(), 2u);
  std::vector<std::string> names{services[0]["Spec"]["Name"], services[1]["Spec"]["Name"]};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"web_app", "web_cache"}));

  // A plain engine and a worker both answer 503, each with its own hint in the message.
  Reply plain = sim_.get("/api/endpoints/2/docker/services");
  EXPECT_EQ(plain.status, 503);
  EXPECT_NE(plain.json()["message"].get<std::string>().find("docker swarm init"),
            std::string::npos);
  Reply worker = sim_.get("/api/endpoints/4/docker/services");
  EXPECT_EQ(worker.status, 503);
  EXPECT_NE(worker.json()["message"].get<std::string>().find("Worker nodes"), std::string::npos);

  // Only the manager's info carries a Cluster section.
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/info").json()["Swarm"]["Cluster"]["ID"],
            "clusterid0000000000000001");
  for (int endpoint : {2, 4}) {
    Json swarm =
        sim_.get("/api/endpoints/" + std::to_string(endpoint) + "/docker/info").json()["Swarm"];
    EXPECT_FALSE(swarm.contains("Cluster")) << endpoint;
  }
  // The API version prefix is accepted.
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/v1.41/info").status, 200);
}

TEST_F(DockerProxyTest, DownEndpointAnswers502WithAnEmptyBody) {
  // Endpoint 3 is down: the proxy answers 502 with an empty body for both paths.
  for (const char* path :
       {"/api/endpoints/3/docker/containers/json?all=1", "/api/endpoints/3/docker/info"}) {
    Reply reply = sim_.get(path);
    EXPECT_EQ(reply.status, 502) << path;
    EXPECT_EQ(reply.body, "") << path;
  }
  // An unknown endpoint id is 404, a non-numeric one is 400, and an unhandled Docker path is 404
  // with page not found.
  EXPECT_EQ(sim_.get("/api/endpoints/9/docker/info").status, 404);
  EXPECT_EQ(sim_.get("/api/endpoints/x/docker/info").status, 400);
  Reply unknown = sim_.get("/api/endpoints/1/docker/plugins");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(), (Json{{"message", "page not found"}}));
}

TEST(DockerContainerActions, StopAndStartFollowDockersAnswers) {
  auto fixture = Json::parse(test_fixture_text());
  // Adds a paused container named frozen to the second endpoint in the fixture, which the base
  // path reaches as endpoint 2.
  fixture["endpoints"][1]["containers"].push_back(
      {{"name", "frozen"}, {"image", "alpine:3.20"}, {"state", "paused"}});
  SimHarness sim(fixture.dump());
  const std::string base = "/api/endpoints/2/docker/containers/";
  struct Step {
    std::string action;
    std::string container;
    int status;
    std::string message;  // Docker's error text; empty for an answer without a body
  };
  // Steps run in order on shared state: a second stop or start of the same container answers 304
  // with no body, and a paused container must be stopped before it can start.
  const std::vector<Step> steps = {
      {"stop", "blog-app-1", 204, ""},
      {"stop", "blog-app-1", 304, ""},
      {"start", "blog-app-1", 204, ""},
      {"start", kBlogAppContainer, 304, ""},
      {"start", "missing", 404, "No such container: missing"},
      {"stop", "b10ca", 204, ""},
      {"start", "frozen", 409, "cannot start a paused container, try unpause instead"},
      {"stop", "frozen", 204, ""},
      {"start", "frozen", 204, ""},
  };
  // Every step posts an empty body; steps without a message expect an empty reply body.
  for (const Step& step : steps) {
    Reply reply = sim.post(base + step.container + "/" + step.action, "", "");
    EXPECT_EQ(reply.status, step.status) << step.action << " " << step.container;
    if (step.message.empty()) {
      EXPECT_EQ(reply.body, "") << step.action << " " << step.container;
    } else {
      EXPECT_EQ(reply.json(), (Json{{"message", step.message}}))
          << step.action << " " << step.container;
    }
  }
  // blog-app-1 ends exited only because the stop by the id prefix b10ca reached it.
  EXPECT_EQ(sim.get(base + "blog-app-1/json").json()["State"]["Status"], "exited");
  // The paused container, once stopped and started, now runs.
  EXPECT_EQ(sim.get(base + "frozen/json").json()["State"]["Status"], "running");
}

TEST_F(DockerProxyTest, SecretsAreCreatedOnceOnAManager) {
  const std::string path = "/api/endpoints/1/docker/secrets/create";
  // Data is base64; the answer holds a 25-character id and a resource control of Type 5.
  Reply created = sim_.post(path, R"({"Name":"db_password","Data":"c2VjcmV0"})");
  ASSERT_EQ(created.status, 200) << created.body;
  Json body = created.json();
  EXPECT_EQ(body["ID"].get<std::string>().size(), 25u);
  EXPECT_EQ(body["Portainer"]["ResourceControl"]["Type"], 5);
  EXPECT_NE(created.body.back(), '\n');  // Portainer's own encoding ends without a line feed

  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message_part;
  };
  // Each refusal names its cause: 409 for a duplicate name, 400 for empty data, a bad name, bad
  // base64 or bad JSON, and 503 for a non-manager endpoint.
  const std::vector<Case> cases = {
      {path, R"({"Name":"db_password","Data":"c2VjcmV0"})", 409,
       "rpc error: code = AlreadyExists desc = secret db_password already exists"},
      {path, R"({"Name":"empty","Data":""})", 400, "secret data must be larger than 0"},
      {path, R"({"Name":"bad name!","Data":"c2VjcmV0"})", 400, "invalid name"},
      {path, R"({"Name":"x","Data":"@@@@"})", 400, "illegal base64 data at input byte 0"},
      {path, "{nope", 400, "invalid JSON: invalid character"},
      {"/api/endpoints/2/docker/secrets/create", R"({"Name":"a","Data":"c2VjcmV0"})", 503,
       "not a swarm manager"},
  };
  for (const Case& c : cases) {
    Reply reply = sim_.post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_NE(reply.json()["message"].get<std::string>().find(c.message_part), std::string::npos)
        << reply.body;
  }
  // Only the first secret exists after all the refusals.
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/secrets").json().size(), 1u);
}

}  // namespace
}  // namespace pctl::sim::testing

namespace pctl::sim::testing {
namespace {

class DockerImagesTest : public ::testing::Test {
 protected:
  // Default fixture with app/gone:1 added beside app/local:1 as unknown to the registry; find
  // returns npos and replace throws if the default fixture lacks that exact skipped entry.
  static std::string fixture() {
    std::string text = test_fixture_text();
    const std::string skipped = R"("app/local:1": "skipped")";
    text.replace(text.find(skipped), skipped.size(),
                 skipped + R"(, "app/gone:1": "unknown_to_registry")");
    return text;
  }
  /// The container of endpoint 2 named |name| in the list.
  nlohmann::ordered_json container(const std::string& name) {
    // Scans endpoint 2's list by first name; a missing name fails the test and yields an empty
    // JSON value.
    for (const auto& c : sim_.containers(2)) {
      if (c["Names"][0] == "/" + name) return c;
    }
    ADD_FAILURE() << "no container " << name;
    return {};
  }
  // Digest that the registry gives for |reference| through the engine's distribution route; a
  // non-200 answer is recorded as a failure.
  std::string registry_digest(const std::string& reference) {
    const Reply reply = sim_.get("/api/endpoints/2/docker/distribution/" + reference + "/json");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["Descriptor"]["digest"].get<std::string>();
  }
  // Built from the altered fixture, so app/gone:1 exists for the registry tests.
  SimHarness sim_{fixture()};
};

TEST_F(DockerImagesTest, RepoDigestsAndTheRegistrysDigestAgreeWithTheImageStatus) {
  struct Case {
    std::string container;
    std::string reference;
    bool has_digest;
    bool current;  // the repo digest is the registry's
  };
  // blog-app-1 runs an outdated image whose repo digest differs from the registry's, lonely's
  // digest matches, and sidecar's local image has no repo digest at all.
  for (const Case& c : std::vector<Case>{{"blog-app-1", "app/outdated:1", true, false},
                                         {"lonely", "alpine:3.20", true, true},
                                         {"sidecar", "app/local:1", false, false}}) {
    SCOPED_TRACE(c.container);
    const auto summary = container(c.container);
    // Inspects the image by the ImageID that the container list reports and expects the same id
    // back.
    const Reply image = sim_.get("/api/endpoints/2/docker/images/" +
                                 summary["ImageID"].get<std::string>() + "/json");
    ASSERT_EQ(image.status, 200) << image.body;
    EXPECT_EQ(image.json()["Id"], summary["ImageID"]);
    EXPECT_EQ(image.json()["RepoTags"], nlohmann::ordered_json::array({c.reference}));
    const auto digests = image.json()["RepoDigests"];
    ASSERT_EQ(digests.size(), c.has_digest ? 1u : 0u) << digests.dump();
    if (!c.has_digest) continue;
    const std::string digest = digests[0].get<std::string>();
    // Repository is the reference before its first colon: app/outdated:1 gives app/outdated, and
    // the digest must begin with app/outdated@sha256:.
    const std::string repository = c.reference.substr(0, c.reference.find(':'));
    ASSERT_TRUE(digest.starts_with(repository + "@sha256:")) << digest;
    // Skipping the repository and the @ leaves sha256:<hex>; for app/outdated that is substr(13),
    // which is compared with the registry's digest.
    EXPECT_EQ(digest.substr(repository.size() + 1) == registry_digest(c.reference), c.current);
  }
  // By reference too; an image the host does not hold is Docker 20.10's 404.
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/images/alpine:3.20/json").status, 200);
  // The 404 message repeats the reference in both of its halves.
  const Reply missing = sim_.get("/api/endpoints/2/docker/images/nosuch:1/json");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["message"], "no such image: nosuch:1: No such image: nosuch:1");
}

TEST_F(DockerImagesTest, TheRegistrysAnswersAsTheEngineRelaysThem) {
  struct Case {
    std::string reference;
    int status;
    std::string message;
  };
  // Registry errors come back with the registry's status and message: 401 for a private image, 404
  // for one unknown to it, and 400 for an uppercase name.
  for (const Case& c : std::vector<Case>{
           {"app/private:1", 401, "unauthorized: authentication required"},
           {"app/gone:1", 404, "manifest unknown: manifest unknown"},
           {"App/upper:1", 400, "invalid reference format: repository name must be lowercase"},
       }) {
    SCOPED_TRACE(c.reference);
    const Reply reply = sim_.get("/api/endpoints/2/docker/distribution/" + c.reference + "/json");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json()["message"], c.message);
  }
  // No tag is "latest"; a registry port is no tag; a pinned digest answers itself.
  EXPECT_EQ(registry_digest("alpine"), registry_digest("alpine:latest"));
  EXPECT_NE(registry_digest("registry.example:5000/team/app"),
            registry_digest("registry.example:5000/team/app:1.2"));
  const std::string pinned = "sha256:" + std::string(64, 'c');
  EXPECT_EQ(registry_digest("app/outdated@" + pinned), pinned);
  // Portainer's proxy refuses a percent-encoded separator.
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/distribution/app%2Foutdated:1/json").status, 403);
  // The same reference with a plain slash answers 200.
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/distribution/app/outdated:1/json").status, 200);
}

}  // namespace
}  // namespace pctl::sim::testing
