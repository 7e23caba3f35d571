#include <gtest/gtest.h>

#include "portainer/api.h"
#include "run/exit.h"
#include "run/settings.h"
#include "support/fake_platform.h"

namespace pctl {
namespace {

using testing::FakePlatform;

/// A site without endpoints or stacks, loaded any number of times.
void expect_empty_site(testing::FakeHttp& http, const std::string& base) {
  http.expect("GET", base + "/endpoints").reply(200, "[]").repeatedly();
  http.expect("GET", base + "/stacks").reply(200, "[]").repeatedly();
}

class RequestLayerTest : public ::testing::Test {
 protected:
  RequestLayerTest() {
    fake_.env.set("PORTAINER_TOKEN", "ptr_key");
    fake_.env.set("PORTAINER_URL", "http://pt.test/api//");
    args_.client = &store_;
  }
  PortainerApi make_client() {
    expect_empty_site(fake_.http, "http://pt.test/api");
    return PortainerApi("custom", args_, fake_.platform, read_settings(fake_.platform.env));
  }

  FakePlatform fake_;
  testing::FakeSecretStore store_;
  Args args_;
};

TEST_F(RequestLayerTest, JoinsBaseWithoutTrailingSlashesAndSendsOnlyTheKeyHeader) {
  PortainerApi api = make_client();
  fake_.http.expect("GET", "http://pt.test/api/status").reply(200, "{}");
  api._api_get("/status", 7);
  auto request = fake_.http.requests().back();
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"X-API-Key", "ptr_key"}));
  EXPECT_EQ(request.timeout_seconds, 7);
  EXPECT_TRUE(std::holds_alternative<NoBody>(request.body));
}

TEST_F(RequestLayerTest, GetDecodesOnlyStatus200) {
  PortainerApi api = make_client();
  struct Case {
    int status;
    const char* body;
    int expected_status;  // 0: decoded JSON expected
  };
  const Case cases[] = {{200, R"({"a":[1]})", 0}, {204, "", 204},   {201, "{}", 201},
                        {404, "not json", 404},   {500, "{}", 500}, {503, "", 503}};
  for (const auto& c : cases) {
    fake_.http.expect("GET", "http://pt.test/api/x").reply(c.status, c.body);
    ApiGetResult result = api._api_get("/x");
    if (c.expected_status == 0) {
      ASSERT_TRUE(std::holds_alternative<Json>(result));
      EXPECT_EQ(std::get<Json>(result)["a"][0], 1);
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(result)) << c.status;
      EXPECT_EQ(std::get<int>(result), c.expected_status);
    }
  }
}

TEST_F(RequestLayerTest, GetRaisesDecodeErrorForEmptyOrInvalid200Body) {
  PortainerApi api = make_client();
  for (const char* body : {"", "{not json", "\xff\xfe", "[1e999]", R"({"Size": -2e400})"}) {
    fake_.http.expect("GET", "http://pt.test/api/x").reply(200, body);
    EXPECT_THROW(api._api_get("/x"), DecodeError) << body;
  }
}

TEST_F(RequestLayerTest, PostPutAndEmptyPostReturnTheBodyWhateverTheStatus) {
  PortainerApi api = make_client();
  fake_.http.expect("POST", "http://pt.test/api/stacks/create").reply(409, R"({"message":"dup"})");
  EXPECT_EQ(api._api_post("/stacks/create", Json{{"Name", "x"}}), R"({"message":"dup"})");
  fake_.http.expect("PUT", "http://pt.test/api/svc").reply(500, "boom");
  EXPECT_EQ(api._api_put("/svc", Json{{"serviceID", "s"}}), "boom");
  fake_.http.expect("POST", "http://pt.test/api/s/1/stop").reply(400, "inactive");
  EXPECT_EQ(api._api_post_no_body("/s/1/stop"), "inactive");
  fake_.http.expect("POST", "http://pt.test/api/empty").reply(200, "ok");
  api._api_post("/empty");

  auto all = fake_.http.requests();
  std::vector<HttpRequest> requests(all.end() - 4, all.end());
  const auto& json = std::get<TextBody>(requests[0].body);
  EXPECT_EQ(json.content, R"({"Name":"x"})");
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_TRUE(std::holds_alternative<NoBody>(requests[2].body));
  EXPECT_EQ(std::get<TextBody>(requests[3].body).content, "\"\"");  // the empty text, as JSON
}

TEST_F(RequestLayerTest, DeleteRaisesForErrorStatusesWithReasonAndUrl) {
  PortainerApi api = make_client();
  fake_.http.expect("DELETE", "http://pt.test/api/stacks/4").reply(204);
  EXPECT_EQ(api._api_delete("/stacks/4"), 204);
  fake_.http.expect("DELETE", "http://pt.test/api/stacks/5").reply(404, "{}", "Not Found");
  try {
    api._api_delete("/stacks/5");
    ADD_FAILURE() << "no failure";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_STREQ(e.what(), "404 Client Error: Not Found for url: http://pt.test/api/stacks/5");
  }
  fake_.http.expect("DELETE", "http://pt.test/api/stacks/6").reply(409);  // no reason phrase
  EXPECT_THROW(
      {
        try {
          api._api_delete("/stacks/6");
        } catch (const HttpStatusError& e) {
          EXPECT_NE(std::string(e.what()).find("Conflict for url"), std::string::npos);
          throw;
        }
      },
      HttpStatusError);
}

TEST_F(RequestLayerTest, PostFileSendsTheFormInOrderAndChecksStatusBeforeDecoding) {
  PortainerApi api = make_client();
  const std::string path = "/stacks/create/standalone/file?endpointId=3";
  Json envs = Json::array({{{"name", "TZ"}, {"value", "Europe/Zürich"}}});
  std::vector<UploadFile> file = {{"file", "docker-compose.yml", "services: {}\n"}};

  fake_.http.expect("POST", "http://pt.test/api" + path).reply(200, R"({"Id":9})");
  EXPECT_EQ(api._api_post_file(path, 3, "gitea", envs, file)["Id"], 9);
  auto form = std::get<MultipartBody>(fake_.http.requests().back().body);
  ASSERT_EQ(form.parts.size(), 4u);
  EXPECT_EQ(form.parts[0].name, "EndpointId");
  EXPECT_EQ(form.parts[0].content, "3");
  EXPECT_EQ(form.parts[1].name, "Name");
  EXPECT_EQ(form.parts[2].name, "Env");
  EXPECT_EQ(form.parts[2].content, R"([{"name":"TZ","value":"Europe/Zürich"}])");
  EXPECT_EQ(form.parts[3].file_name, "docker-compose.yml");

  fake_.http.expect("POST", "http://pt.test/api" + path).reply(409, "not json either");
  EXPECT_THROW(api._api_post_file(path, 3, "gitea", envs, file), HttpStatusError);
  fake_.http.expect("POST", "http://pt.test/api" + path).reply(200, "");
  EXPECT_THROW(api._api_post_file(path, 3, "gitea", envs, file), DecodeError);
}

TEST_F(RequestLayerTest, FailuresOfTheClientPassThroughUnchanged) {
  PortainerApi api = make_client();
  fake_.http.expect("GET", "http://pt.test/api/x").fail_with([] {
    throw TransportError("refused");
  });
  EXPECT_THROW(api._api_get("/x"), TransportError);
  fake_.http.expect("POST", "http://pt.test/api/x").fail_with([] {
    throw MalformedRequest("bad");
  });
  EXPECT_THROW(api._api_post_no_body("/x"), DataError);
}

TEST(RequestAddressTest, TextsShowTheSettingsAddressMaskedAndTheToolsOwnQuery) {
  FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  fake.env.set("PORTAINER_TOKEN", "ptr_key");
  fake.env.set("PORTAINER_URL", "http://u:pw-MARK@pt.test/api/");
  const std::string base = "http://u:pw-MARK@pt.test/api";
  expect_empty_site(fake.http, base);
  PortainerApi api("custom", args, fake.platform, read_settings(fake.platform.env));
  const std::string shown = "http://u:***@pt.test/api";

  fake.http.expect("DELETE", base + "/stacks/5?endpointId=1&removeVolumes=true").reply(404);
  try {
    api._api_delete("/stacks/5?endpointId=1&removeVolumes=true");
    ADD_FAILURE() << "no failure";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(std::string(e.what()), "404 Client Error: Not Found for url: " + shown +
                                         "/stacks/5?endpointId=1&removeVolumes=true");
  }
  fake.http.expect("GET", base + "/x?all=1").reply(200, "{not json");
  try {
    api._api_get("/x?all=1");
    ADD_FAILURE() << "no failure";
  } catch (const DecodeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid JSON from " + shown + "/x?all=1: ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(fake.http.requests().back().shown_url, shown + "/x?all=1");

  FakePlatform failing;
  failing.env.set("PORTAINER_TOKEN", "ptr_key");
  failing.env.set("PORTAINER_URL", base);
  failing.http.expect("GET", base + "/endpoints").reply(502).repeatedly();
  try {
    PortainerApi("custom", args, failing.platform, read_settings(failing.platform.env));
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot load the endpoint list from http://u:***@pt.test/api/endpoints: "
                 "HTTP status 502");
  }
}

struct SiteCase {
  const char* site;
  const char* portainer_url;  // nullptr: unset
  const char* expected_base;
  const char* expected_key;
};

TEST(SiteSelectionTest, AddressAndKeyFollowTheSiteName) {
  const SiteCase cases[] = {
      {"portainer", nullptr, "https://127.0.0.1:9443/api", "ptr_primary"},
      {"port", nullptr, "https://127.0.0.1:9444/api", "ptr_second"},
      {"portainer", "http://mine/api", "http://mine/api", "ptr_primary"},
      {"port", "http://mine/api", "http://mine/api", "ptr_second"},
      {"Portainer", nullptr, "https://127.0.0.1:9443/api", "ptr_env_key"},
      {"lab", "http://lab/api", "http://lab/api", "ptr_env_key"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    testing::FakeSecretStore store;
    Args args;
    args.client = &store;
    fake.env.set("PORTAINER_TOKEN", "ptr_env_key");
    if (c.portainer_url != nullptr) fake.env.set("PORTAINER_URL", c.portainer_url);
    expect_empty_site(fake.http, c.expected_base);
    PortainerApi api(c.site, args, fake.platform, read_settings(fake.platform.env));
    EXPECT_EQ(api.base_url, c.expected_base) << c.site;
    EXPECT_EQ(api.token, c.expected_key) << c.site;
  }
}

TEST(SiteSelectionTest, MissingKeysEndTheRunWithOneLine) {
  FakePlatform fake;
  testing::FakeSecretStore store;
  store.secrets.clear();
  Args args;
  args.client = &store;
  EXPECT_THROW(PortainerApi("portainer", args, fake.platform, read_settings(fake.platform.env)),
               FatalError);
  try {
    PortainerApi("other", args, fake.platform, read_settings(fake.platform.env));
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("PORTAINER_TOKEN"), std::string::npos);
  }
}

}  // namespace
}  // namespace pctl
