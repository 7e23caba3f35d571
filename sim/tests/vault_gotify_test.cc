// The Vault and Gotify listeners.
#include <gtest/gtest.h>

#include "shapes/state_dump.h"
#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

class VaultGotifyTest : public ::testing::Test {
 protected:
  // X-Vault-Token is sent only for a non-empty token, so an empty token tests the missing-token
  // reply.
  Reply vault(const std::string& path, const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("X-Vault-Token", token);
    return sim_.request(ListenerKind::kVault, "GET", path, "", "", headers);
  }
  // The default headers carry the valid Gotify key; passing {} sends none, so the query token or
  // the refusal is what gets tested.
  Reply gotify(const std::string& path, const std::string& body, const std::string& type,
               const httplib::Headers& headers = {{"X-Gotify-Key", kGotifyToken}}) {
    return sim_.request(ListenerKind::kGotify, "POST", path, body, type, headers);
  }

  // The tests use kVaultToken and kGotifyToken as the valid credentials of this default harness.
  SimHarness sim_;
};

TEST_F(VaultGotifyTest, TokenLookup) {
  Reply ok = vault("/v1/auth/token/lookup-self", kVaultToken);
  ASSERT_EQ(ok.status, 200);
  // lookup-self echoes the token it was given as data.id.
  EXPECT_EQ(ok.json()["data"]["id"], kVaultToken);
  EXPECT_EQ(ok.json()["data"]["policies"], Json::array({"root"}));
  EXPECT_EQ(ok.json()["mount_type"], "token");
  Reply denied = vault("/v1/auth/token/lookup-self", "wrong");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.json(), (Json{{"errors", {"permission denied"}}}));
  // Vault refuses a request without a token before looking anything up.
  Reply no_token = vault("/v1/auth/token/lookup-self", "");
  EXPECT_EQ(no_token.status, 400);
  EXPECT_EQ(no_token.json(), (Json{{"errors", {"missing client token"}}}));
  // An Authorization: Bearer header is accepted in place of X-Vault-Token.
  Reply bearer = sim_.request(ListenerKind::kVault, "GET", "/v1/auth/token/lookup-self", "", "",
                              {{"Authorization", std::string("Bearer ") + kVaultToken}});
  EXPECT_EQ(bearer.status, 200);
}

TEST_F(VaultGotifyTest, NamespaceTokenIsValidOnlyInItsNamespaceAndBelow) {
  struct Case {
    const char* token;
    const char* header;  // X-Vault-Namespace; nullptr: none
    int status;
  };
  // For each case, the token lookup and the key-value read must give the same status.
  const Case cases[] = {
      {"admin-namespace-token", nullptr, 403},  // looked up in the root namespace
      {"admin-namespace-token", "other", 403},
      {"admin-namespace-token", "admin", 200},
      {"admin-namespace-token", "admin/", 200},  // Vault trims the slashes
      {"admin-namespace-token", "admin/team", 200},
      {"admin-namespace-token", "administration", 403},
      {kVaultToken, "admin", 200},  // a root namespace token reaches every namespace
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the token and namespace to any failure, since the same token appears in
    // several cases.
    SCOPED_TRACE(std::string(c.token) + " in " + (c.header ? c.header : "(no header)"));
    httplib::Headers headers{{"X-Vault-Token", c.token}};
    if (c.header != nullptr) headers.emplace("X-Vault-Namespace", c.header);
    for (const char* path : {"/v1/auth/token/lookup-self", "/v1/secret/data/portainer/token"}) {
      Reply reply = sim_.request(ListenerKind::kVault, "GET", path, "", "", headers);
      EXPECT_EQ(reply.status, c.status) << path;
      if (c.status == 403) {
        EXPECT_EQ(reply.json(), (Json{{"errors", {"permission denied"}}}));
      }
    }
  }
}

TEST_F(VaultGotifyTest, KeyValueReads) {
  Reply ok = vault("/v1/secret/data/portainer/token", kVaultToken);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["data"]["data"]["value"], kAdminKey);
  EXPECT_EQ(ok.json()["data"]["metadata"]["version"], 1);
  // A path under the right mount that holds no secret gives 404 with an empty errors array, unlike
  // the 403 replies, which say permission denied.
  Reply missing = vault("/v1/secret/data/port/token", kVaultToken);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), (Json{{"errors", Json::array()}}));
  // A known token without read access gets the same 403 as an unknown token.
  EXPECT_EQ(vault("/v1/secret/data/portainer/token", "no-read-token").status, 403);
  EXPECT_EQ(vault("/v1/secret/data/portainer/token", "wrong").status, 403);
  // The kv mount does not exist, so the reply is a 404 naming no handler for the route rather than
  // a missing secret.
  Reply other_mount = vault("/v1/kv/data/portainer/token", kVaultToken);
  EXPECT_EQ(other_mount.status, 404);
  EXPECT_NE(other_mount.json()["errors"][0].get<std::string>().find("no handler for route"),
            std::string::npos);
}

TEST_F(VaultGotifyTest, GotifyAcceptsFormJsonAndQueryToken) {
  // A form body with + for spaces and %3A for a colon; the reply shows both decoded.
  Reply form =
      gotify("/message", "title=Updates+in+Portainer&message=Services+updated%3A+a&priority=5",
             "application/x-www-form-urlencoded");
  ASSERT_EQ(form.status, 200) << form.body;
  Json message = form.json();
  EXPECT_EQ(message["appid"], 7);
  EXPECT_EQ(message["title"], "Updates in Portainer");
  EXPECT_EQ(message["message"], "Services updated: a");
  EXPECT_EQ(message["priority"], 5);
  EXPECT_TRUE(message.contains("date"));

  // A JSON body with neither the key header nor a query token is refused with 401.
  Reply json = gotify("/message", R"({"message":"hi"})", "application/json", {});
  EXPECT_EQ(json.status, 401);
  Reply query = gotify(std::string("/message?token=") + kGotifyToken, R"({"message":"hi"})",
                       "application/json", {});
  ASSERT_EQ(query.status, 200);
  EXPECT_EQ(query.json()["title"], "tests");  // empty title: the application's name
  EXPECT_EQ(query.json()["priority"], 4);     // no priority: the application's default

  // The simulator state records both messages in the order they were posted.
  const auto messages = dump_state(sim_.sim().state())["gotify_messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["message"], "hi");
  // The text view numbers messages from 1, each as "#N title: message (priority P)".
  EXPECT_EQ(sim_.get("/_sim/gotify/messages.txt").body,
            "#1 Updates in Portainer: Services updated: a (priority 5)\n"
            "#2 tests: hi (priority 4)\n");
}

TEST_F(VaultGotifyTest, GotifyRefusals) {
  Reply bad_token = gotify("/message", "message=x", "application/x-www-form-urlencoded",
                           {{"X-Gotify-Key", "Awrong"}});
  EXPECT_EQ(bad_token.status, 401);
  EXPECT_EQ(bad_token.json(),
            (Json{{"error", "Unauthorized"},
                  {"errorCode", 401},
                  {"errorDescription",
                   "you need to provide a valid access token or user credentials to access this "
                   "api"}}));
  // A valid key is not enough: a form without message gets 400.
  Reply no_message = gotify("/message", "title=t", "application/x-www-form-urlencoded");
  EXPECT_EQ(no_message.status, 400);
  EXPECT_EQ(no_message.json()["errorDescription"], "Field 'message' is required");
  // A priority that is not a number is refused with 400.
  Reply bad_priority =
      gotify("/message", "message=x&priority=high", "application/x-www-form-urlencoded");
  EXPECT_EQ(bad_priority.status, 400);
  // An unknown route answers with a plain-text body, not JSON.
  Reply unknown = sim_.request(ListenerKind::kGotify, "GET", "/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found");
}

}  // namespace
}  // namespace pctl::sim::testing
