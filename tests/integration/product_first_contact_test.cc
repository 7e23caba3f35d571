// A first run against a site of one's own: the Portainer address as a browser shows it, a
// refused API key named by where it came from, and the Vault token (empty, refused, of a
// namespace).

#include "product_fixture.h"

namespace pctl::testing {
namespace {

class FirstContactTest : public ProductTest {
 protected:
  /// The simulator's Portainer address without its "/api": what a browser shows.
  std::string server_root() {
    const std::string api = sim().portainer_url();
    return api.substr(0, api.size() - std::string("/api").size());
  }
  /// Starts the simulator with Portainer published under |prefix|, as behind a reverse proxy.
  void publish_portainer_under(const std::string& prefix) {
    SimOptions options = sim_options();
    options.extra_args = {"--portainer-prefix", prefix};
    sim_ = std::make_unique<SimProcess>(options);
  }
  /// The value of |header| in every journal entry of |listener| ("" where it was not sent).
  std::vector<std::string> header_values(const std::string& listener, const std::string& header) {
    std::vector<std::string> values;
    for (const auto& entry : sim().journal(listener)) {
      values.push_back(entry["headers"].value(header, ""));
    }
    return values;
  }
};

TEST_F(FirstContactTest, PortainerAddressWithoutAPathGetsApiAndAnyOtherPathIsKept) {
  const std::string root = server_root();
  for (const std::string& address : {root, root + "/", root + "/api", root + "/api/"}) {
    SCOPED_TRACE(address);
    Environment env = environment();
    env["PORTAINER_URL"] = address;
    sim().clear_journal();
    RunResult result = run({"-a", "list_endpoints"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_FALSE(requests("portainer").empty());
    EXPECT_EQ(requests("portainer").at(0), "GET /api/endpoints");
  }

  // A path of its own is used as given; the 404 says what it may lack.
  Environment env = environment();
  env["PORTAINER_URL"] = root + "/portainer";
  RunResult lacking = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(lacking.exit_code, 1);
  EXPECT_EQ(lacking.err, "Cannot load the endpoint list from " + root +
                             "/portainer/endpoints: HTTP status 404; the address may lack /api "
                             "(Portainer's API is under /api: try PORTAINER_URL=" +
                             root + "/portainer/api)\n");

  // A proxy may answer such a path with Portainer's web page instead.
  sim().add_fault({{"listener", "portainer"},
                   {"path", "/portainer/endpoints"},
                   {"status", 200},
                   {"content_type", "text/html; charset=utf-8"},
                   {"body", "\n<!doctype html><html><title>Portainer</title></html>"}});
  RunResult page = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(page.exit_code, 1);
  EXPECT_EQ(page.err, "Cannot load the endpoint list from " + root +
                          "/portainer/endpoints: the answer is a web page, not JSON; the address "
                          "may lack /api (Portainer's API is under /api: try PORTAINER_URL=" +
                          root + "/portainer/api)\n");
}

TEST_F(FirstContactTest, PortainerBehindAPathPrefixIsReachedByItsApiAddress) {
  publish_portainer_under("/portainer");
  const std::string root = server_root();
  ASSERT_TRUE(root.ends_with("/portainer")) << root;
  Environment env = environment();
  env["PORTAINER_URL"] = root + "/api";
  RunResult result = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(requests("portainer").at(0), "GET /portainer/api/endpoints");

  env["PORTAINER_URL"] = root;
  RunResult lacking = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(lacking.exit_code, 1);
  EXPECT_NE(lacking.err.find("try PORTAINER_URL=" + root + "/api)"), std::string::npos)
      << lacking.err;
}

TEST_F(FirstContactTest, RefusedApiKeyNamesWhereItCameFrom) {
  // The key of the site "portainer" comes from Vault; Portainer's real 401 body.
  sim().add_fault({{"listener", "portainer"},
                   {"path", "/api/endpoints"},
                   {"status", 401},
                   {"body", R"({"message":"Invalid JWT token","details":"Unauthorized"})"}});
  RunResult from_vault = run({"-a", "list_endpoints", "-t", "portainer"});
  EXPECT_EQ(from_vault.exit_code, 1);
  EXPECT_EQ(from_vault.err,
            "Cannot load the endpoint list from " + sim().portainer_url() +
                "/endpoints: HTTP status 401; Portainer refused the API key from Vault secret "
                "secret/portainer/token (field value): check that the key is still listed under "
                "My account, Access tokens in Portainer, and that it was stored whole (ptr_...)\n");
  sim().clear_faults();

  // Any other site takes it from PORTAINER_TOKEN; this one is unknown to Portainer.
  Environment env = environment();
  env["PORTAINER_TOKEN"] = "ptr_bm90LWEta2V5LW9mLXRoaXMtcG9ydGFpbmVyLTAwMDA=";
  RunResult from_env = run({"-a", "list_endpoints", "-t", "lab"}, env);
  EXPECT_EQ(from_env.exit_code, 1);
  EXPECT_NE(from_env.err.find("HTTP status 401; Portainer refused the API key from "
                              "PORTAINER_TOKEN: check"),
            std::string::npos)
      << from_env.err;
  EXPECT_EQ(from_env.err.find("ptr_"), from_env.err.find("ptr_...)")) << "the key is not shown";

  sim().add_fault({{"listener", "portainer"},
                   {"path", "/api/endpoints"},
                   {"status", 403},
                   {"body", R"({"message":"Access denied to resource","details":"Forbidden"})"}});
  RunResult denied = run({"-a", "list_endpoints", "-t", "lab"}, env);
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_NE(denied.err.find("HTTP status 403; Portainer accepted the API key from PORTAINER_TOKEN "
                            "but denies its user this list"),
            std::string::npos)
      << denied.err;
}

TEST_F(FirstContactTest, EmptyVaultTokenIsRefusedBeforeAnythingIsSent) {
  Environment env = environment();
  env["VAULT_TOKEN"] = "";
  RunResult result = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "The Vault token is empty: set VAULT_TOKEN to the token, or type it at the prompt.\n");
  EXPECT_TRUE(requests().empty());
}

TEST_F(FirstContactTest, NamespaceTokenNeedsVaultNamespaceWhichEveryVaultRequestCarries) {
  Environment env = environment();
  env["VAULT_TOKEN"] = "demo-namespace-token";
  RunResult without = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_EQ(without.err, "Failed to authenticate with Vault: Vault at " + sim().vault_addr() +
                             " answered 403 (permission denied); a token made in a Vault "
                             "namespace also needs VAULT_NAMESPACE\n");
  EXPECT_EQ(header_values("vault", "X-Vault-Namespace"), std::vector<std::string>{""});

  sim().clear_journal();
  env["VAULT_NAMESPACE"] = "admin";
  RunResult with = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(with.exit_code, 0) << with.err;
  EXPECT_EQ(header_values("vault", "X-Vault-Namespace"),
            (std::vector<std::string>{"admin", "admin"}));  // the token check and the key
  EXPECT_TRUE(header_values("portainer", "X-Vault-Namespace").at(0).empty());

  sim().clear_journal();
  env["VAULT_NAMESPACE"] = "other";
  RunResult elsewhere = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(elsewhere.exit_code, 1);
  EXPECT_EQ(elsewhere.err, "Failed to authenticate with Vault: Vault at " + sim().vault_addr() +
                               " answered 403 (permission denied) in namespace other\n");
}

}  // namespace
}  // namespace pctl::testing
