#include "portainer/dry_run.h"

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
    request.body = c.body;
    EXPECT_EQ(dry_run_line(request), c.line);
  }
}

}  // namespace
}  // namespace pctl
