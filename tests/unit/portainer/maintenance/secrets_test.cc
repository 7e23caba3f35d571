/*
 * Checks secrets_action, which creates Docker secrets on the endpoint through Portainer from
 * environment variables of the same names and skips those that are not set. run() wraps the
 * fixture's client in an ActionContext with an empty Config. The POST answers queued for
 * create_url are met in the order the secrets are created. Each test then compares stdout, stderr,
 * the request bodies and the exit code.
 */
#include <gtest/gtest.h>

#include "frontend/maintenance_actions.h"
#include "maintenance_fixture.h"

namespace pctl {
namespace {

class SecretsTest : public testing::MaintenanceTest {
 protected:
  int run() {
    Config config;
    std::string path = "/conf";
    ActionContext context{args_, config, path, client(), fake_.platform};
    return secrets_action(context);
  }
  std::string create_url() const { return url("/endpoints/1/docker/secrets/create"); }
};

TEST_F(SecretsTest, CreatesEachSetSecretInOrderAndPrintsEveryAnswer) {
  args_.endpoint_id = "1";  // an id is turned into the endpoint's name first
  fake_.env.set("gitea_runner_registration_token", "tok");
  fake_.env.set("influxdb2-admin-token", "Grüße €");
  fake_.env.set("wordpress_db_password", "pw");
  fake_.env.set("wordpress_root_db_password", "root");
  client();
  // Four answers for the four set variables, in order: created, already existing, no answer at
  // all, and created with an escape byte in its body.
  fake_.http.expect("POST", create_url()).reply(200, R"({"ID":"s1"})");
  fake_.http.expect("POST", create_url())
      .reply(409, "{\"message\":\"rpc error: secret influxdb2-admin-token already exists\"}\n");
  fake_.http.expect("POST", create_url()).fail_with([] {
    throw TransportError("Timed out after 10 s");
  });
  fake_.http.expect("POST", create_url()).reply(200, "{\"ID\":\"s4\x1b[2J\"}");

  // A secret that exists already is as asked; the one that got no answer is not.
  EXPECT_EQ(run(), kExitFailure);

  // The escape byte of the last answer is printed as ?, and the unset secret's skip note sits
  // between the answers.
  EXPECT_EQ(fake_.out(),
            "{\"ID\":\"s1\"}\n"
            "{\"message\":\"rpc error: secret influxdb2-admin-token already exists\"}\n"
            "Secret ha_influxdb2_admin_token skipped: the environment variable "
            "ha_influxdb2_admin_token is not set.\n"
            "{\"ID\":\"s4?[2J\"}\n");
  EXPECT_EQ(fake_.err(), "Secret wordpress_db_password not created: Timed out after 10 s\n");
  std::vector<std::string> bodies;
  for (const HttpRequest& request : fake_.http.requests()) {
    if (request.url != create_url()) continue;
    bodies.push_back(std::get<TextBody>(request.body).content);
    // Every create request carries a 10 s timeout.
    EXPECT_EQ(request.timeout_seconds, 10);
  }
  // Data holds each value in encoded form, not as raw text, the non-ASCII value included.
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"Name":"gitea_runner_registration_token","Data":"dG9r"})",
                        R"({"Name":"influxdb2-admin-token","Data":"R3LDvMOfZSDigqw="})",
                        R"({"Name":"wordpress_db_password","Data":"cHc="})",
                        R"({"Name":"wordpress_root_db_password","Data":"cm9vdA=="})"}));
}

TEST_F(SecretsTest, AnswerWithoutBodySaysTheEndpointDidNotAnswer) {
  fake_.env.set("wordpress_db_password", "pw");
  client();
  fake_.http.expect("POST", create_url()).reply(502, "");
  EXPECT_EQ(run(), kExitFailure);
  // A 502 with an empty body is reported as the endpoint not answering, with the status appended.
  EXPECT_EQ(
      fake_.err(),
      "Secret wordpress_db_password not created: no answer from endpoint m-s (status 502).\n");
  EXPECT_TRUE(
      fake_.out().ends_with("Secret wordpress_root_db_password skipped: the environment variable "
                            "wordpress_root_db_password is not set.\n"))
      << fake_.out();
}

TEST_F(SecretsTest, UnknownEndpointNameIsOneClearFailure) {
  EXPECT_THROW(client().create_secret("x", "y", std::string("nowhere"), 10), UnknownEndpoint);
}

}  // namespace
}  // namespace pctl
