// The integration-test helpers: portainer-sim as a separate process, and run_binary.
#include "support/sim_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

// Both listeners use the demo fixture; https switches them to TLS.
SimOptions demo_options(bool https = false) {
  SimOptions options;
  options.binary = PCTL_SIM_BINARY;
  options.fixture = PCTL_SOURCE_DIR "/sim/fixtures/demo.json";
  options.https = https;
  return options;
}

/// A client for one of the simulator's base addresses (the path part is left out).
httplib::Client client_for(const std::string& url, const std::string& ca_cert) {
  const std::size_t host_start = url.find("://") + 3;
  httplib::Client client(url.substr(0, url.find('/', host_start)));
  // A CA certificate is set only for the TLS run; an empty one leaves the plain client unchanged.
  if (!ca_cert.empty()) {
    client.set_ca_cert_path(ca_cert.c_str());
    client.enable_server_certificate_verification(true);
  }
  return client;
}

TEST(SimProcessTest, JournalRoundTripAcrossListeners) {
  // The same round trip runs once over plain HTTP and once over TLS.
  for (bool https : {false, true}) {
    SimProcess sim(demo_options(https));
    EXPECT_EQ(sim.portainer_url().substr(sim.portainer_url().size() - 4), "/api");
    EXPECT_EQ(sim.environment().count("SSL_CERT_FILE"), https ? 1u : 0u);

    auto vault = client_for(sim.vault_addr(), sim.ca_cert());
    auto secret =
        vault.Get("/v1/secret/data/portainer/token", {{"X-Vault-Token", "demo-root-token"}});
    ASSERT_TRUE(secret) << sim.stderr_text();
    ASSERT_EQ(secret->status, 200);
    // The secret's value serves as the API key for the next request, so both listeners appear in
    // the journal.
    const std::string key = Json::parse(secret->body)["data"]["data"]["value"];

    auto portainer = client_for(sim.portainer_url(), sim.ca_cert());
    auto endpoints = portainer.Get("/api/endpoints", {{"X-API-Key", key}});
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->status, 200);

    Json journal = sim.journal();
    // The journal keeps requests from both listeners in arrival order, together with their
    // headers.
    ASSERT_EQ(journal.size(), 2u) << journal.dump(1);
    EXPECT_EQ(journal[0]["listener"], "vault");
    EXPECT_EQ(journal[0]["path"], "/v1/secret/data/portainer/token");
    EXPECT_EQ(journal[1]["listener"], "portainer");
    EXPECT_EQ(journal[1]["headers"]["X-API-Key"], key);
    EXPECT_EQ(sim.journal("vault").size(), 1u);

    // The fault answers 503 once for that path; add_fault returns a positive id.
    const int fault = sim.add_fault({{"path", "/api/endpoints"}, {"status", 503}, {"times", 1}});
    EXPECT_GT(fault, 0);
    EXPECT_EQ(portainer.Get("/api/endpoints", {{"X-API-Key", key}})->status, 503);
    sim.clear_journal();
    EXPECT_EQ(sim.journal(), Json::array());
    EXPECT_EQ(sim.stats()["portainer"]["tls"], https);
    // stop sends the termination signal, and the simulator reports signal 15 on its standard
    // error.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.stderr_text().find("stopped on signal 15"), std::string::npos);
  }
}

TEST(RunBinaryTest, PassesEnvironmentAndInputAndCollectsOutput) {
  Environment env = base_environment();
  env["GREETING"] = "hello";
  // "world" is fed to standard input for cat, the greeting comes from the environment, and the
  // exit status 3 is passed through.
  RunResult result = run_binary({"sh", "-c", "echo \"$GREETING $(cat)\"; echo oops >&2; exit 3"},
                                env, std::string("world"), std::chrono::seconds(10));
  EXPECT_EQ(result.out, "hello world\n");
  EXPECT_EQ(result.err, "oops\n");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_FALSE(result.timed_out);

  // With no input, cat reads nothing and the script still finishes, so the child does not wait on
  // standard input.
  RunResult no_input = run_binary({"sh", "-c", "cat; echo done"}, base_environment(), std::nullopt,
                                  std::chrono::seconds(10));
  EXPECT_EQ(no_input.out, "done\n");
  // GREETING, set in an earlier environment, is absent here, so each call sees only the
  // environment it was given.
  EXPECT_EQ(run_binary({"sh", "-c", "echo ${GREETING:-unset}"}, base_environment(), std::nullopt,
                       std::chrono::seconds(10))
                .out,
            "unset\n");
}

TEST(RunBinaryTest, KillsAProgramThatOutlivesItsDeadline) {
  // The background sleep plus wait outlives the 200 ms deadline, so the child is killed with
  // SIGKILL and marked timed_out.
  RunResult result = run_binary({"sh", "-c", "sleep 30 & wait"}, base_environment(), std::nullopt,
                                std::chrono::milliseconds(200));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  // A program that cannot be started raises runtime_error instead of returning a result.
  EXPECT_THROW(run_binary({"/nonexistent/program"}, {}, std::nullopt, std::chrono::seconds(1)),
               std::runtime_error);
}

}  // namespace
}  // namespace pctl::testing
