// All three listeners over HTTPS with a throwaway certificate authority.
#include <gtest/gtest.h>

#include "sim_harness.h"
#include "support/test_certs.h"

namespace pctl::sim::testing {
namespace {

using pctl::testing::shared_test_certificates;

// Only the server certificate and key are set. tls_listeners keeps its default, which puts all
// three listeners on TLS, as the first test's stats show.
SimulatorOptions tls_options() {
  SimulatorOptions options;
  options.tls =
      TlsFiles{shared_test_certificates().server_cert, shared_test_certificates().server_key};
  return options;
}

TEST(HttpsTest, ListenersServeVerifiedTlsAndCountHandshakes) {
  SimHarness sim(test_fixture_text(), tls_options());
  // The client trusts the authority that signed the server certificate. Without this, verification
  // fails as in ClientTrustingAnotherAuthorityIsRefused.
  sim.trust(shared_test_certificates().ca_cert);
  EXPECT_EQ(sim.sim().portainer_url().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(sim.sim().vault_url().rfind("https://", 0), 0u);
  EXPECT_EQ(sim.get("/api/endpoints").status, 200);
  EXPECT_EQ(sim.request(ListenerKind::kVault, "GET", "/v1/auth/token/lookup-self", "", "",
                        {{"X-Vault-Token", kVaultToken}})
                .status,
            200);
  EXPECT_EQ(sim.request(ListenerKind::kGotify, "POST", "/message", "message=m",
                        "application/x-www-form-urlencoded", {{"X-Gotify-Key", kGotifyToken}})
                .status,
            200);
  // Each listener got exactly one request above. So one connection and one handshake per listener
  // also shows the harness opened no extra connection.
  auto stats = sim.request(ListenerKind::kPortainer, "GET", "/_sim/stats").json();
  for (const char* listener : {"portainer", "vault", "gotify"}) {
    EXPECT_EQ(stats[listener]["tls"], true) << listener;
    EXPECT_EQ(stats[listener]["connections"], 1) << listener;
    EXPECT_EQ(stats[listener]["tls_handshakes"], 1) << listener;
  }
}

TEST(HttpsTest, ClientTrustingAnotherAuthorityIsRefused) {
  SimHarness sim(test_fixture_text(), tls_options());
  sim.trust(shared_test_certificates().other_ca_cert);
  Reply reply = sim.get("/api/endpoints");
  // A status of -1 means no HTTP reply came back. An empty journal shows the failed handshake
  // never reached request handling.
  EXPECT_EQ(reply.status, -1);
  EXPECT_EQ(sim.sim().journal().to_json(std::nullopt, 0).size(), 0u);
}

TEST(HttpsTest, TlsCanBeLimitedToSomeListeners) {
  SimulatorOptions options = tls_options();
  // Only the Vault listener gets TLS, so Portainer stays on plain http.
  options.tls_listeners = {ListenerKind::kVault};
  SimHarness sim(test_fixture_text(), options);
  EXPECT_EQ(sim.sim().portainer_url().rfind("http://", 0), 0u);
  EXPECT_EQ(sim.sim().vault_url().rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace pctl::sim::testing
