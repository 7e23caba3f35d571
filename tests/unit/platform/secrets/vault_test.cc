#include "platform/secrets/vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/http/curl_client.h"
#include "support/loopback_server.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::RefusingPort;
using testing::shared_test_certificates;
using testing::TlsFiles;

constexpr char kToken[] = "hvs.TOKEN-never-shown";
constexpr char kSecretPath[] = "portainer/token";

constexpr char kKvAnswer[] =
    R"({"request_id":"r1","lease_id":"","renewable":false,"lease_duration":0,)"
    R"("data":{"data":{"value":"ptr_abc="},"metadata":{"created_time":"2024-10-20T10:00:00Z",)"
    R"("custom_metadata":null,"deletion_time":"","destroyed":false,"version":1}},)"
    R"("wrap_info":null,"warnings":null,"auth":null,"mount_type":"kv"})";

/// The message of the SecretStoreError that |call| throws; fails the test when it throws none.
template <typename Call>
std::string store_error_of(Call call) {
  try {
    call();
  } catch (const SecretStoreError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no SecretStoreError";
  return "";
}

/// A fake Vault answering every GET with the status and body the test sets, recording the path
/// and the token header of each request.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      paths_.push_back(req.path);
      tokens_.push_back(req.get_header_value("X-Vault-Token"));
      namespaces_.push_back(req.has_header("X-Vault-Namespace")
                                ? req.get_header_value("X-Vault-Namespace")
                                : "(none)");
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.start();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(mutex_);
    return tokens_;
  }
  std::vector<std::string> namespaces() {
    std::lock_guard lock(mutex_);
    return namespaces_;
  }
  VaultClient vault(std::string address, std::string token = kToken,
                    std::string vault_namespace = "") {
    VaultClient client(http_, std::move(address), std::move(token), std::nullopt);
    client.set_namespace(std::move(vault_namespace));
    return client;
  }

  CurlHttpClient http_;
  LoopbackServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::vector<std::string> paths_;
  std::vector<std::string> tokens_;
  std::vector<std::string> namespaces_;
};

TEST_F(VaultTest, TokenCheckAcceptsOnlyA200AndRefusesOn401Or403) {
  struct Case {
    int status;
    std::string body;
    bool valid;
  };
  const Case cases[] = {
      {200, R"({"data":{"id":"x","policies":["root"]}})", true},
      {403, R"({"errors":["permission denied"]})", false},
      {403, R"({"errors":["invalid token","permission denied"]})", false},
      {401, R"({"errors":[]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    answer(c.status, c.body);
    EXPECT_EQ(vault(server_.url()).token_is_valid(), c.valid);
  }
  EXPECT_THAT(paths(), ::testing::Each(std::string("/v1/auth/token/lookup-self")));
  EXPECT_THAT(tokens(), ::testing::Each(std::string(kToken)));
}

TEST_F(VaultTest, RefusedTokenIsDescribedWithTheAddressStatusAndVaultsWords) {
  // Vault's own answer to an unknown token: one text of several lines.
  answer(403, R"({"errors":["2 errors occurred:\n\t* permission denied\n\t* invalid token\n\n"]})");
  VaultClient root = vault(server_.url());
  EXPECT_FALSE(root.token_is_valid());
  EXPECT_EQ(root.refusal(), "Vault at " + server_.url() +
                                " answered 403 (2 errors occurred: * permission denied * invalid "
                                "token); a token made in a Vault namespace also needs "
                                "VAULT_NAMESPACE");
  answer(403, R"({"errors":["permission denied"]})");
  VaultClient in_namespace = vault(server_.url(), kToken, "admin");
  EXPECT_FALSE(in_namespace.token_is_valid());
  EXPECT_EQ(in_namespace.refusal(),
            "Vault at " + server_.url() + " answered 403 (permission denied) in namespace admin");
  // What a real Vault answers a request without a token is no refusal of a token: it is named
  // as any other answer.
  answer(400, R"({"errors":["missing client token"]})");
  EXPECT_EQ(
      store_error_of([&] { vault(server_.url()).token_is_valid(); }),
      "Vault at " + server_.url() + " answered 400 (missing client token) to the token check");
}

TEST_F(VaultTest, NamespaceGoesWithEveryRequestAndNoneWithoutOne) {
  answer(200, kKvAnswer);
  VaultClient in_namespace = vault(server_.url(), kToken, "admin/team");
  EXPECT_TRUE(in_namespace.token_is_valid());
  EXPECT_EQ(in_namespace.read_secret(kSecretPath, "value"), "ptr_abc=");
  VaultClient root = vault(server_.url());
  EXPECT_TRUE(root.token_is_valid());
  EXPECT_EQ(namespaces(), (std::vector<std::string>{"admin/team", "admin/team", "(none)"}));
  EXPECT_THAT(store_error_of([&] { vault(server_.url(), kToken, "a\nX: 1").token_is_valid(); }),
              HasSubstr("VAULT_NAMESPACE holds a line break"));
  EXPECT_EQ(paths().size(), 3u);
}

TEST_F(VaultTest, TokenCheckFailsOnServerErrorsNamingTheAddress) {
  answer(503, R"({"errors":["Vault is sealed"]})");
  std::string message = store_error_of([&] { vault(server_.url() + "/").token_is_valid(); });
  EXPECT_EQ(message,
            "Vault at " + server_.url() + " answered 503 (Vault is sealed) to the token check");

  // A token that is also a piece of the mask and of ordinary words.
  answer(500, R"({"errors":["token ok", "ok"]})");
  EXPECT_THAT(store_error_of([&] { vault(server_.url(), "ok").token_is_valid(); }),
              HasSubstr("answered 500 (t<token>en <token>; <token>) to the token check"));
}

TEST_F(VaultTest, UnreachableOrInvalidAddressIsOneLineNamingIt) {
  RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port());
  std::string message = store_error_of([&] { vault(refused).token_is_valid(); });
  EXPECT_THAT(message, ::testing::StartsWith("Cannot reach Vault at " + refused + ": "));
  EXPECT_THAT(message, Not(HasSubstr("/v1/")));
  EXPECT_THAT(store_error_of([&] { vault(refused).read_secret(kSecretPath, "value"); }),
              ::testing::StartsWith("Cannot reach Vault at " + refused + ": "));
  // A password in the address is never shown.
  const std::string with_password =
      "http://vault:pw-MARK@127.0.0.1:" + std::to_string(refusing.port());
  message = store_error_of([&] { vault(with_password).token_is_valid(); });
  EXPECT_THAT(message, ::testing::StartsWith("Cannot reach Vault at http://vault:***@127.0.0.1:" +
                                             std::to_string(refusing.port()) + ": "));
  EXPECT_THAT(message, Not(HasSubstr("MARK")));
  EXPECT_THAT(message, Not(HasSubstr("/v1/")));

  for (std::string address : {"127.0.0.1:8200", "http://[::1", ""}) {
    message = store_error_of([&] { vault(address).token_is_valid(); });
    EXPECT_THAT(message, ::testing::StartsWith("Invalid Vault address '" + address + "': "));
    EXPECT_THAT(message, Not(HasSubstr("/v1/")));
  }
}

TEST_F(VaultTest, TokenWithALineBreakIsNeverSentNorShown) {
  for (const std::string& token : {std::string(kToken) + "\n", std::string(kToken) + "\r\nX: 1"}) {
    std::string message = store_error_of([&] { vault(server_.url(), token).token_is_valid(); });
    EXPECT_THAT(message, HasSubstr("Vault token"));
    EXPECT_THAT(message, Not(HasSubstr(kToken)));
  }
  EXPECT_TRUE(paths().empty());
}

TEST_F(VaultTest, ReadsTheFieldOfTheLatestKeyValueVersion) {
  answer(200, kKvAnswer);
  EXPECT_EQ(vault(server_.url() + "/").read_secret(kSecretPath, "value"), "ptr_abc=");
  EXPECT_THAT(paths(), ::testing::ElementsAre("/v1/secret/data/portainer/token"));
  EXPECT_THAT(tokens(), ::testing::ElementsAre(kToken));
}

TEST_F(VaultTest, UnreadableSecretsFailNamingThePathButNeverTheToken) {
  struct Case {
    int status;
    std::string body;
    std::string field;
    std::string why;
  };
  const std::string deleted_envelope =
      R"({"request_id":"r2","data":{"data":null,"metadata":{"created_time":"2024-10-20T10:00:00Z",)"
      R"("deletion_time":"2024-10-21T10:00:00Z","destroyed":false,"version":2}},"mount_type":"kv"})";
  const std::string destroyed_envelope =
      R"({"data":{"data":null,"metadata":{"deletion_time":"","destroyed":true,"version":3}}})";
  const Case cases[] = {
      {404, R"({"errors":[]})", "value", "not found"},
      {404, deleted_envelope, "value", "the latest version is deleted"},
      {404, destroyed_envelope, "value", "the latest version is destroyed"},
      {200, deleted_envelope, "value", "the latest version is deleted"},
      {200, kKvAnswer, "password", "it has no field 'password'"},
      {200, R"({"data":{"data":{"value":42}}})", "value", "its field 'value' is not text"},
      {200, "<html>proxy</html>", "value", "the answer is not JSON"},
      {200, R"({"data":{}})", "value", "the answer holds no secret data"},
      {403, R"({"errors":["permission denied"]})", "value", "permission denied"},
      {500, std::string(R"({"errors":["token )") + kToken + " broke\\nthings\"]}", "value",
       "answered 500 (token <token> broke things)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.status, c.body);
    std::string message =
        store_error_of([&] { vault(server_.url()).read_secret(kSecretPath, c.field); });
    EXPECT_THAT(message, ::testing::StartsWith("Vault secret secret/data/portainer/token: "));
    EXPECT_THAT(message, HasSubstr(c.why));
    EXPECT_THAT(message, Not(HasSubstr(kToken)));
  }
}

TEST(VaultTlsTest, VerifiesTheServerWithTheGivenAuthority) {
  const testing::TestCertificates& certs = shared_test_certificates();
  LoopbackServer server(TlsFiles{certs.server_cert, certs.server_key});
  server.routes().Get("/v1/secret/data/portainer/token",
                      [](const httplib::Request&, httplib::Response& res) {
                        res.set_content(kKvAnswer, "application/json");
                      });
  server.start();
  CurlHttpClient http(certs.other_ca_cert);

  EXPECT_EQ(
      VaultClient(http, server.url(), kToken, certs.ca_cert).read_secret(kSecretPath, "value"),
      "ptr_abc=");
  EXPECT_THAT(
      store_error_of([&] {
        VaultClient(http, server.url(), kToken, std::nullopt).read_secret(kSecretPath, "value");
      }),
      ::testing::StartsWith("Cannot reach Vault at " + server.url() + ": "));
}

}  // namespace
}  // namespace pctl
