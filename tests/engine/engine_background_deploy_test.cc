// portainer-sim --async-deploy on engine-backed endpoints: a stack create is answered at Status 3
// and the deploy on the engine decides how it ends, 1 with the stack running there or 4 with
// the CLI's error as the last DeploymentStatus message.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "engine_stack_fixture.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kAdminKey = "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE=";

class EngineBackgroundDeployTest : public EngineStackTest {
 protected:
  // Replaces the simulator the base fixture started with one whose endpoints vm01 and rpi5 are
  // both the suite's engine and which deploys stacks in the background.
  void SetUp() override {
    EngineStackTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The same simulator, deploying in the background.
    SimOptions options = sim_options(fixture_);
    options.extra_args = {"--engine",          "vm01=" + engine_environment().docker_host(),
                          "--engine",          "rpi5=" + engine_environment().docker_host(),
                          "--git-mirror",      std::string(kRepositoryUrl) + "=" + bare_,
                          "--async-deploy=0.3"};
    // The first simulator is destroyed before the replacement is built, so the two never run at
    // the same time.
    sim_.reset();
    sim_ = std::make_unique<SimProcess>(options);
  }

  httplib::Result api(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    const std::string url = sim().portainer_url();
    // Drops the URL's last four characters; each request path then gets "/api" in front again.
    httplib::Client client(url.substr(0, url.size() - 4));
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers = {{"X-API-Key", kAdminKey}};
    // Any method other than GET is sent as a POST with a JSON body.
    if (method == "GET") return client.Get(("/api" + path).c_str(), headers);
    return client.Post(("/api" + path).c_str(), headers, body, "application/json");
  }

  Json stack(int id) {
    const httplib::Result r = api("GET", "/stacks/" + std::to_string(id));
    // A failed request or an answer other than 200 gives a null Json rather than an error.
    return r && r->status == 200 ? Json::parse(r->body) : Json();
  }
};

TEST_F(EngineBackgroundDeployTest, TheEnginesDeployDecidesHowTheStackEnds) {
  // A Swarm file without "version" is one docker stack deploy refuses.
  ASSERT_NO_FATAL_FAILURE(
      commit({{"__swarm/engsvc/engsvc-swarm.yml",
               compose_text("one").substr(compose_text("one").find('\n') + 1)}}));
  // The standalone stack on endpoint 2 should end at 1 with an empty last message; the Swarm stack
  // on endpoint 3, whose file lacks its first line, should end at 4 with the CLI's refusal.
  const struct {
    std::string name;
    std::string path;
    std::string compose_file;
    int final_status;
    std::string message;
  } cases[] = {
      {"engup", "/stacks/create/standalone/repository?endpointId=2", "engup/docker-compose.yml", 1,
       ""},
      {"engsvc", "/stacks/create/swarm/repository?endpointId=3", "__swarm/engsvc/engsvc-swarm.yml",
       4, "unsupported Compose file version: 1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = {{"Name", c.name},
                 {"RepositoryURL", kRepositoryUrl},
                 {"ComposeFile", c.compose_file},
                 {"RepositoryAuthentication", true},
                 {"RepositoryUsername", "bot"},
                 {"RepositoryPassword", "pat-secret-0123456789abcd"}};
    // A Swarm create needs the cluster's ID, which is read from the engine's info through endpoint
    // 3.
    if (c.path.find("swarm") != std::string::npos) {
      const httplib::Result info = api("GET", "/endpoints/3/docker/info");
      ASSERT_TRUE(info);
      body["SwarmID"] = Json::parse(info->body)["Swarm"]["Cluster"]["ID"];
    }
    const httplib::Result created = api("POST", c.path, body.dump());
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    const Json record = Json::parse(created->body);
    // The create is answered before the background deploy has finished, so the record shows 3.
    EXPECT_EQ(record["Status"], 3);
    const int id = record["Id"];
    // Polls the stack until the background deploy has moved it off 3, then reads it once more to
    // check the result.
    ASSERT_TRUE(eventually([&] { return stack(id)["Status"] != 3; }, 60));
    const Json done = stack(id);
    EXPECT_EQ(done["Status"], c.final_status);
    EXPECT_EQ(done["DeploymentStatus"].back()["Message"], c.message);
    // On success the compose project holds exactly one container; on failure the refused deploy
    // leaves no Swarm services behind.
    if (c.final_status == 1) {
      EXPECT_EQ(compose_project_containers(c.name).size(), 1u);
    } else {
      EXPECT_TRUE(swarm_stack_services(c.name).empty());
    }
  }
}

}  // namespace
}  // namespace pctl::testing
