// Servers trusted by their keys' pins, the certificate failure line, and the bundles of
// authorities checked at start-up, with the real program against the simulator.

#include <gmock/gmock.h>

#include "product_fixture.h"
#include "support/test_certs.h"

namespace pctl::testing {
namespace {

using ::testing::HasSubstr;

// Fixture that can restart the simulator so that one listener serves a certificate like the one
// Portainer makes for itself, for pin tests.
class PinsIntegrationTest : public ProductTest {
 protected:
  /// A simulator whose |listener| serves a certificate of the shape Portainer makes for itself.
  void serve_portainer_default_certificate(const std::string& listener) {
    const TestCertificates& certs = shared_test_certificates();
    // Replacing sim_ starts a new simulator process with the extra TLS options; the test calls
    // this before it reads environment().
    SimOptions options = sim_options();
    options.extra_args = {"--tls-cert",      certs.portainer_default_cert,
                          "--tls-key",       certs.portainer_default_key,
                          "--tls-listeners", listener};
    sim_ = std::make_unique<SimProcess>(options);
  }
};

std::string with_host(std::string url, const std::string& host) {
  const std::string loopback = "127.0.0.1";
  url.replace(url.find(loopback), loopback.size(), host);
  return url;
}

// An update on the demo site: Vault, then Portainer, then one Gotify message.
const std::vector<std::string> kUpdate = {"-a",  "update_containers", "-t", "portainer", "-e",
                                          "nas", "--service-id",      "all"};

TEST_F(PinsIntegrationTest, EachServerIsTrustedByItsPinAndRefusedWithTheFixWithoutOne) {
  const TestCertificates& certs = shared_test_certificates();
  const std::string right = certs.portainer_default_pin;
  const std::string other = certs.server_pin;
  struct Server {
    std::string listener;
    std::string address_setting;
    std::string pin_setting;
  };
  // Each of the three servers is tried in turn, with the Portainer-style certificate on that
  // server alone. Its own address and pin settings are used.
  for (const Server& server : {Server{"portainer", "PORTAINER_URL", "PORTAINERCTL_PORTAINER_PIN"},
                               Server{"vault", "VAULT_ADDR", "PORTAINERCTL_VAULT_PIN"},
                               Server{"gotify", "GOTIFY_URL", "PORTAINERCTL_GOTIFY_PIN"}}) {
    SCOPED_TRACE(server.listener);
    serve_portainer_default_certificate(server.listener);
    Environment base = environment();
    base["GOTIFY_TOKEN"] = "Ademo-token-001";
    // A failed notification leaves the update done: it is reported, and the status stays 0.
    const int refused_status = server.listener == "gotify" ? 0 : 1;
    struct Case {
      const char* name;
      std::string pins;
      std::string host;
      std::vector<std::string> refusal;  // empty: the run succeeds
    };
    const Case cases[] = {
        {"right pin by 127.0.0.1", right, "127.0.0.1", {}},
        {"right pin by localhost", right, "localhost", {}},
        {"the new pin beside the old", other + ";" + right, "localhost", {}},
        {"no pin",
         "",
         "127.0.0.1",
         {"the certificate of 127.0.0.1:", "cannot be verified: it names no issuer",
          "Its key's pin is " + right, "set " + server.pin_setting + "=" + right + "."}},
        {"wrong pin",
         other,
         "127.0.0.1",
         {"changed: the server's key is not one " + server.pin_setting + " pins",
          "its pin is now " + right}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case finds the same outdated images (the control API shares Portainer's listener).
      if (server.listener != "portainer") sim().reset();
      Environment env = base;
      // Only the host of the address changes, so each case reaches the same listener under a
      // different name.
      env[server.address_setting] = with_host(env[server.address_setting], c.host);
      if (!c.pins.empty()) env[server.pin_setting] = c.pins;
      RunResult result = run(kUpdate, env);
      const std::string said = result.out + result.err;
      if (c.refusal.empty()) {
        EXPECT_EQ(result.exit_code, 0) << said;
        EXPECT_EQ(said.find("cannot be verified"), std::string::npos) << said;
        EXPECT_EQ(said.find("No notification sent"), std::string::npos) << said;
        continue;
      }
      EXPECT_EQ(result.exit_code, refused_status) << said;
      // Each expected fragment is looked for in standard output and standard error together, since
      // a refusal line may be on either.
      for (const std::string& part : c.refusal) EXPECT_THAT(said, HasSubstr(part));
    }
  }
}

TEST_F(PinsIntegrationTest, AnUnusableBundleOfAuthoritiesIsOneLineAndStatus2) {
  write(dir_ + "/not-pem.crt", "a certificate in words only\n");
  std::filesystem::create_directories(dir_ + "/folder.crt");
  struct Case {
    std::string path;
    std::string problem;
  };
  // A missing file, a directory and a file with no PEM certificate are each tried. Every one of
  // them must give a single line naming the setting, the problem and the remedy.
  const Case cases[] = {
      {dir_ + "/missing.crt", "cannot read " + dir_ + "/missing.crt: No such file or directory"},
      {dir_ + "/folder.crt", "cannot read " + dir_ + "/folder.crt: it is a directory"},
      {dir_ + "/not-pem.crt", dir_ + "/not-pem.crt holds no PEM certificate"},
  };
  for (const char* setting : {"SSL_CERT_FILE", "VAULT_CACERT"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(setting) + " " + c.path);
      Environment env = environment();
      env[setting] = c.path;
      // The journal is cleared before each run, so requests() being empty shows this run contacted
      // nothing.
      sim().clear_journal();
      RunResult result = run({"-a", "list_endpoints"}, env);
      EXPECT_EQ(result.exit_code, 2);
      // Exactly one newline means the whole refusal is one line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_THAT(result.err, HasSubstr(std::string(setting) + ": " + c.problem));
      EXPECT_THAT(result.err, HasSubstr("; set " + std::string(setting) + " to a PEM file"));
      EXPECT_EQ(requests(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace pctl::testing
