// Stack creation from a repository, from a file and from text.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

/// The body the product sends: a copy of a stack record with lower-case members and fields
/// Portainer ignores.
Json repository_body(const std::string& name, const std::string& webhook) {
  // Mixes casings on purpose: the tests expect only some of these members to be read. For example,
  // ReferenceName does not reach GitConfig, the password is not echoed back, and RegistryID is not
  // added to Registries.
  return {{"Name", name},
          {"Env", Json::array({{{"name", "RESTART"}, {"value", "always"}}})},
          {"AdditionalFiles", Json::array()},
          {"AutoUpdate", {{"forcePullImage", true}, {"forceUpdate", false}, {"webhook", webhook}}},
          {"repositoryURL", "https://git.example/home/docker-compose.git"},
          {"ReferenceName", "refs/heads/main"},
          {"composeFile", name + "/docker-compose.yml"},
          {"ConfigFilePath", name + "/docker-compose.yml"},
          {"repositoryAuthentication", true},
          {"repositoryUsername", "bot"},
          {"repositoryPassword", "s3cret"},
          {"AuthorizationType", 0},
          {"TLSSkipVerify", false},
          {"supportRelativePath", true},
          {"fromAppTemplate", false},
          {"registries", Json::array({6, 3})},
          {"FromAppTemplate", false},
          {"Namespace", ""},
          {"CreatedByUserId", ""},
          {"Webhook", ""},
          {"filesystemPath", "/share/docker_data/portainer/portainer-data/"},
          {"RegistryID", 4},
          {"isDetachedFromGit", true},
          {"method", "repository"},
          {"swarmID", nullptr}};
}

// A well-formed webhook id that no fixture stack uses, so creations with it do not collide.
constexpr const char* kNewWebhook = "33333333-3333-4333-8333-333333333333";

// Each test gets a new simulator built from the default fixture, so state changed by one test
// never reaches another.
class StackCreateTest : public ::testing::Test {
 protected:
  SimHarness sim_;
};

TEST_F(StackCreateTest, StandaloneFromRepositoryDeploysComposeContainers) {
  Reply reply = sim_.post("/api/stacks/create/standalone/repository?endpointId=2",
                          repository_body("Wiki!", kNewWebhook).dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json stack = reply.json();
  // "Wiki!" comes back as "wiki": lower-cased with the "!" dropped. That is also the name the
  // collision check and the compose project use.
  EXPECT_EQ(stack["Name"], "wiki");  // normalised
  EXPECT_EQ(stack["Type"], 2);
  EXPECT_EQ(stack["EndpointId"], 2);
  EXPECT_EQ(stack["Status"], 1);
  // EntryPoint keeps the name as sent, because repository_body built composeFile from "Wiki!"
  // before normalisation.
  EXPECT_EQ(stack["EntryPoint"], "Wiki!/docker-compose.yml");
  EXPECT_EQ(stack["AutoUpdate"]["Webhook"], kNewWebhook);
  EXPECT_EQ(stack["AutoUpdate"]["ForcePullImage"], true);
  EXPECT_EQ(stack["GitConfig"]["ReferenceName"], "");  // ReferenceName is not a payload field
  EXPECT_EQ(stack["GitConfig"]["Authentication"]["Username"], "bot");
  // The password is accepted for the clone but answered as an empty string.
  EXPECT_EQ(stack["GitConfig"]["Authentication"]["Password"], "");
  EXPECT_EQ(stack["Registries"], Json::array({6, 3}));

  // A URL-encoded label filter on the compose project "wiki".
  Reply listed = sim_.get(
      "/api/endpoints/2/docker/containers/json?all=1&filters=%7B%22label%22%3A%20%5B%22com."
      "docker.compose.project%3Dwiki%22%5D%7D");
  std::vector<std::string> names;
  for (const auto& c : listed.json()) names.push_back(c["Names"][0]);
  std::sort(names.begin(), names.end());
  // Two containers named project-service-1, matching the fixture catalogue entry "wiki" with its
  // services wiki and db.
  EXPECT_EQ(names, (std::vector<std::string>{"/wiki-db-1", "/wiki-wiki-1"}));
}

TEST_F(StackCreateTest, SwarmFromRepositoryDeploysServices) {
  Json body = repository_body("wiki", kNewWebhook);
  body["swarmID"] = "clusterid0000000000000001";
  body["type"] = "swarm";
  Reply reply = sim_.post("/api/stacks/create/swarm/repository?endpointId=1", body.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["Type"], 1);
  EXPECT_EQ(reply.json()["SwarmId"], "clusterid0000000000000001");
  Json services = sim_.get("/api/endpoints/1/docker/services").json();
  // 4 services: the web stack's app and cache, plus wiki's two.
  EXPECT_EQ(services.size(), 4u);
  // 5 containers: web's 1 app task and 2 cache replicas, plus one task each for wiki's two
  // services.
  EXPECT_EQ(sim_.containers(1).size(), 5u);
}

// Each refusal must match Portainer's status, message and details exactly. None of them may leave
// a stack behind, which the final count checks.
TEST_F(StackCreateTest, RefusalsUseTheRealStatusesAndTexts) {
  // repository_body sets swarmID to null, which the Swarm route refuses with "Invalid Swarm ID".
  Json no_swarm_id = repository_body("wiki", kNewWebhook);
  // "BLOG" normalises to "blog", which fixture stack 2 already uses, so the 409 names the
  // normalised form.
  Json taken = repository_body("BLOG", kNewWebhook);
  // kBlogWebhook is already the blog stack's webhook.
  Json webhook_taken = repository_body("wiki", kBlogWebhook);
  Json bad_webhook = repository_body("wiki", "not-a-uuid");
  Json no_password = repository_body("wiki", kNewWebhook);
  no_password["repositoryPassword"] = "";
  Json wrong_type = repository_body("wiki", kNewWebhook);
  // A number where a string is expected, answered with a Go-style unmarshal error.
  wrong_type["Name"] = 12;
  Json wrong_nested_type = repository_body("wiki", kNewWebhook);
  wrong_nested_type["AutoUpdate"]["webhook"] = 5;
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string message;
    std::string details;
  };
  const std::string standalone = "/api/stacks/create/standalone/repository?endpointId=2";
  const std::vector<Case> cases = {
      {"/api/stacks/create/swarm/repository?endpointId=1", no_swarm_id.dump(), 400,
       "Invalid request payload", "Invalid Swarm ID"},
      {standalone, taken.dump(), 409, "A stack with the normalized name 'blog' already exists",
       "A stack with the normalized name 'blog' already exists"},
      {standalone, webhook_taken.dump(), 409,
       std::string("Webhook ID: ") + kBlogWebhook + " already exists",
       "A webhook ID already exists"},
      {standalone, bad_webhook.dump(), 400, "Invalid request payload", "invalid Webhook format"},
      {standalone, no_password.dump(), 400, "Invalid request payload",
       "Invalid repository credentials. Password must be specified when authentication is "
       "enabled"},
      {standalone, wrong_type.dump(), 400, "Invalid request payload",
       "json: cannot unmarshal number into Go struct field "
       "composeStackFromGitRepositoryPayload.Name of type string"},
      {standalone, wrong_nested_type.dump(), 400, "Invalid request payload",
       "json: cannot unmarshal number into Go struct field AutoUpdateSettings.AutoUpdate.Webhook "
       "of "
       "type "
       "string"},
      {standalone, "not json", 400, "Invalid request payload",
       "invalid character 'o' in literal null (expecting 'u')"},
      {standalone, "", 400, "Invalid request payload", "EOF"},
      {"/api/stacks/create/standalone/repository", repository_body("x", kNewWebhook).dump(), 400,
       "Invalid query parameter: endpointId", "missing query parameter"},
      {"/api/stacks/create/standalone/repository?endpointId=99",
       repository_body("x", kNewWebhook).dump(), 404,
       "Unable to find an environment with the specified identifier inside the database",
       "Object not found inside the database"},
  };
  for (const Case& c : cases) {
    Reply reply = sim_.post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.json(), (Json{{"message", c.message}, {"details", c.details}})) << c.body;
  }
  // Still the fixture's 5 stacks, so none of the refused bodies created a record.
  EXPECT_EQ(sim_.get("/api/stacks").json().size(), 5u);
}

// Uses its own fixture with one known repository and its credentials, so clones can fail on a
// wrong password or an unknown URL.
TEST(StackCreateClone, FailuresCarryPortainersTexts) {
  auto fixture = Json::parse(test_fixture_text());
  fixture["git_repositories"] =
      Json::array({{{"url", "https://git.example/home/docker-compose.git"},
                    {"username", "bot"},
                    {"password", "s3cret"}}});
  SimHarness sim(fixture.dump());
  Json wrong_password = repository_body("wiki", kNewWebhook);
  wrong_password["repositoryPassword"] = "guess";
  Json unknown_repository = repository_body("wiki", kNewWebhook);
  unknown_repository["repositoryURL"] = "https://git.example/home/other.git";
  // Lacks its first letter so the two cases can prepend "u" for the message and "U" for the
  // details.
  const std::string not_found =
      "nable to clone git repository: failed to clone git repository: "
      "repository not found";
  struct Case {
    std::string what;
    Json body;
    std::string message;
    std::string details;  // Portainer capitalises the details, not the message
  };
  const std::vector<Case> cases = {
      {"bad credentials", wrong_password, "Invalid git credential", "Invalid git credential"},
      {"unknown repository", unknown_repository, "u" + not_found, "U" + not_found},
  };
  const std::string path = "/api/stacks/create/standalone/repository?endpointId=2";
  for (const Case& c : cases) {
    Reply reply = sim.post(path, c.body.dump());
    EXPECT_EQ(reply.status, 500) << c.what;
    EXPECT_EQ(reply.json(), (Json{{"message", c.message}, {"details", c.details}})) << c.what;
  }
  // The correct credentials still succeed after both failures, so neither failure left the name
  // "wiki" taken.
  EXPECT_EQ(sim.post(path, repository_body("wiki", kNewWebhook).dump()).status, 200);
}

// Creating compose stack "web" on endpoint 1, where Swarm stack "web" exists, succeeds instead of
// colliding.
TEST_F(StackCreateTest, ComposeStackReplacesASwarmRecordOfTheSameName) {
  Reply reply = sim_.post("/api/stacks/create/standalone/repository?endpointId=1",
                          repository_body("web", kNewWebhook).dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::vector<int> web_types;
  for (const auto& stack : sim_.get("/api/stacks").json()) {
    if (stack["Name"] == "web") web_types.push_back(stack["Type"]);
  }
  // Exactly one record named web remains, and it is of type 2 (compose).
  EXPECT_EQ(web_types, std::vector<int>{2});
  // Docker still runs the old Swarm services: only the record went.
  EXPECT_EQ(sim_.get("/api/endpoints/1/docker/services").json().size(), 2u);
}

// Sends a real multipart form. Fields are matched by exact part name, and the endpoint comes from
// the query string.
TEST_F(StackCreateTest, FromUploadedFileReadsTheFormByPartName) {
  auto client = sim_.client(ListenerKind::kPortainer);
  const httplib::Headers key = {{"X-API-Key", kAdminKey}};
  const std::string compose =
      "services:\n  api:\n    image: example/api:3\n  worker:\n    image: \"example/worker:3\"\n";
  httplib::MultipartFormDataItems form = {
      {"EndpointId", "1", "", ""},
      {"Name", "Uploaded", "", ""},
      {"Env", R"([{"name":"A","value":"1"}])", "", ""},
      {"file", compose, "docker-compose.yml", ""},
  };
  // The form's EndpointId is "1" but the query says 2, and the stack lands on endpoint 2.
  auto result = client->Post("/api/stacks/create/standalone/file?endpointId=2", key, form);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  Json stack = Json::parse(result->body);
  EXPECT_EQ(stack["Name"], "uploaded");
  EXPECT_EQ(stack["EndpointId"], 2);
  EXPECT_TRUE(stack["GitConfig"].is_null());
  // The Env part is JSON text, decoded into an array.
  EXPECT_EQ(stack["Env"], (Json::array({{{"name", "A"}, {"value", "1"}}})));
  std::vector<std::string> images;
  for (const auto& c : sim_.containers(2)) {
    if (c["Labels"].value("com.docker.compose.project", "") == "uploaded") {
      images.push_back(c["Image"]);
    }
  }
  std::sort(images.begin(), images.end());
  // The quotes around the worker image in the YAML are not part of the image name.
  EXPECT_EQ(images, (std::vector<std::string>{"example/api:3", "example/worker:3"}));

  // A form with no file part is refused before any stack is made.
  httplib::MultipartFormDataItems without_file = {{"Name", "nofile", "", ""}};
  auto missing = client->Post("/api/stacks/create/standalone/file?endpointId=2", key, without_file);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(Json::parse(missing->body)["details"],
            "Invalid Compose file. Ensure that the Compose file is uploaded correctly");

  // Lower-case "name" is not read, so the stack has no name.
  httplib::MultipartFormDataItems lower_case = {{"name", "x", "", ""},
                                                {"file", compose, "docker-compose.yml", ""}};
  auto refused = client->Post("/api/stacks/create/standalone/file?endpointId=2", key, lower_case);
  ASSERT_TRUE(refused);
  EXPECT_EQ(Json::parse(refused->body)["details"], "Invalid stack name");
}

TEST_F(StackCreateTest, DownEndpointAndUnknownMethod) {
  Reply down = sim_.post("/api/stacks/create/standalone/repository?endpointId=3",
                         repository_body("wiki", kNewWebhook).dump());
  // Endpoint 3 is down in the fixture, so the check against existing stacks fails with a 500.
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.json()["message"], "Unable to check for name collision");
  // "url" is not a creation method the routes accept.
  Reply method = sim_.post("/api/stacks/create/standalone/url?endpointId=2", "{}");
  EXPECT_EQ(method.status, 400);
}

}  // namespace
}  // namespace pctl::sim::testing
