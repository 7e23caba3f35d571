#include "portainer/client/dry_run.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(DryRunTest, MasksEverySecretOfABody) {
  const Json body = Json::parse(R"({
    "name": "gitea", "repositoryUsername": "bot", "repositoryPassword": "pat-secret",
    "Data": "c2VjcmV0", "ApiKey": "k", "Labels": {"auth_token": "t", "team": "ops"},
    "env": [{"name": "TZ", "value": "Europe/Berlin"}, {"name": "DB_PASSWORD", "value": "pw"},
            {"name": "SECRET_KEY", "value": "sk"}],
    "note": null, "swarmID": "abc"})");
  const Json expected = Json::parse(R"({
    "name": "gitea", "repositoryUsername": "bot", "repositoryPassword": "********",
    "Data": "********", "ApiKey": "********", "Labels": {"auth_token": "********", "team": "ops"},
    "env": [{"name": "TZ", "value": "Europe/Berlin"}, {"name": "DB_PASSWORD", "value": "********"},
            {"name": "SECRET_KEY", "value": "********"}],
    "note": null, "swarmID": "abc"})");
  EXPECT_EQ(masked_body(body), expected);
}

TEST(DryRunTest, LineShowsMethodPathAndMaskedBodyOfEachKind) {
  struct Case {
    HttpBody body;
    const char* line;
  };
  const Case cases[] = {
      {NoBody{}, "DRY RUN: POST /api/stacks/7/stop?endpointId=1\n"},
      {TextBody{R"({"Name":"s","Data":"dmFsdWU="})", "application/json"},
       "DRY RUN: POST /api/stacks/7/stop?endpointId=1 {\"Name\":\"s\",\"Data\":\"********\"}\n"},
      {FormBody{{{"title", "T"}, {"message", "m\x1b[2J"}, {"token", "x"}}},
       "DRY RUN: POST /api/stacks/7/stop?endpointId=1 title=T&message=m?[2J&token=********\n"},
      {MultipartBody{{{"Name", "web", std::nullopt},
                      {"Env", R"([{"name":"API_TOKEN","value":"t"}])", std::nullopt},
                      {"file", "services: {}\n", "docker-compose.yml"}}},
       "DRY RUN: POST /api/stacks/7/stop?endpointId=1 Name=web "
       "Env=[{\"name\":\"API_TOKEN\",\"value\":\"********\"}] "
       "file=(file docker-compose.yml, 13 bytes)\n"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = "POST";
    request.url = "https://127.0.0.1:9443/api/stacks/7/stop?endpointId=1";
    request.shown_url = request.url;  // as the client of Portainer shows its own query
    request.body = c.body;
    EXPECT_EQ(dry_run_line(request), c.line);
  }
}

TEST(DryRunTest, LineShowsTheAddressWithoutCredentialsButTheToolsOwnQuery) {
  HttpRequest gotify;
  gotify.method = "POST";
  gotify.url = "http://alice:pw@gotify.test/message?token=Asecret&x=1";
  EXPECT_EQ(dry_run_line(gotify), "DRY RUN: POST /message?token=***&x=***\n");

  HttpRequest portainer;
  portainer.method = "DELETE";
  portainer.url = "http://u:pw@pt.test/api?k=v/stacks/3?endpointId=1&removeVolumes=true";
  portainer.shown_url = "http://u:***@pt.test/api?k=***/stacks/3?endpointId=1&removeVolumes=true";
  EXPECT_EQ(dry_run_line(portainer),
            "DRY RUN: DELETE /api?k=***/stacks/3?endpointId=1&removeVolumes=true\n");

  const Json body = {{"repositoryURL", "https://bot:pat@git.test/x.git"},
                     {"repositoryUsername", "bot"}};
  EXPECT_EQ(masked_body(body), (Json{{"repositoryURL", "https://bot:***@git.test/x.git"},
                                     {"repositoryUsername", "bot"}}));
}

TEST(DryRunTest, StandInAnswerIsTheSuccessAnswerOfTheRoute) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"POST", "/stacks/webhooks/9b2c6a0e-4f1d-4c55-9e43-0c2b8f5d7a11", 204, ""},
      {"DELETE", "/stacks/3?endpointId=1&removeVolumes=true", 204, ""},
      {"POST", "/endpoints/2/docker/containers/nginx-web-1/stop", 204, ""},
      {"POST", "/endpoints/2/docker/containers/stop/start", 204, ""},
      {"POST", "/stacks/3/stop?endpointId=1", 200, R"({"Id":0})"},
      {"POST", "/stacks/3/start?endpointId=1", 200, R"({"Id":0})"},
      {"POST", "/stacks/create/swarm/repository?endpointId=1", 200, R"({"Id":0})"},
      {"POST", "/stacks/create/standalone/file?endpointId=2", 200, R"({"Id":0})"},
      {"POST", "/docker/2/containers/abc/recreate", 200, R"({"Id":0})"},
      {"PUT", "/endpoints/1/forceupdateservice", 200, R"({"Warnings":null})"},
      {"POST", "/endpoints/1/docker/secrets/create", 200, R"({"ID":""})"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = std::string("https://127.0.0.1:9443/api") + c.path;
    HttpResponse answer = dry_run_response(request);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
}

}  // namespace
}  // namespace pctl
