// Start-up and client construction of the real program against the simulator.

#include <signal.h>

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

// The fixture adds nothing to ProductTest; the tests use its run, environment, requests and
// simulator helpers.
class StartupIntegrationTest : public ProductTest {};

TEST_F(StartupIntegrationTest, ConstructionTalksToVaultThenLoadsTheSiteInOrder) {
  Environment one_at_a_time = environment();
  // With one job the requests go one at a time, so the order checked below is fixed.
  one_at_a_time["PORTAINERCTL_JOBS"] = "1";
  RunResult result = run({"-a", "list_endpoints"}, one_at_a_time);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // A first run writes the configuration file, then connects to Vault and prints the endpoint
  // table.
  EXPECT_EQ(result.out, "No " + config_path() +
                            " file found, proceeding with env vars.\n"
                            "Configuration written to " +
                            config_path() +
                            "\n"
                            "Running version: 0.1.62\n"
                            "Environment: (no --site given)\n"
                            "Connected to Vault\n"
                            // the file holds what the command line gives already
                            "Endpoint down\n"
                            "|   EndpointId | Name   |\n"
                            "|--------------|--------|\n"
                            "|            1 | m-s    |\n"
                            "|            2 | vm01   |\n"
                            "|            3 | rpi5   |\n"
                            "|            4 | nas    |\n"
                            "|            5 | rack   |\n");
  // Vault is asked first for the token lookup, then for the site's secret; containers are listed
  // only for endpoints 1 to 4, because rack (5) is down.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "GET /v1/auth/token/lookup-self",
                            "GET /v1/secret/data/portainer/token",
                            "GET /api/endpoints",
                            "GET /api/stacks",
                            "GET /api/endpoints/1/docker/containers/json?all=1",
                            "GET /api/endpoints/2/docker/containers/json?all=1",
                            "GET /api/endpoints/3/docker/containers/json?all=1",
                            "GET /api/endpoints/4/docker/containers/json?all=1",
                            "GET /api/endpoints",
                        }));
  std::string log = read(log_path());
  EXPECT_NE(log.find(" : DEBUG : using debug logging\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" : INFO : script started\n"), std::string::npos);
  // Neither the Vault token nor any key starting "ptr_" may reach the log, and the Vault token
  // must not reach the configuration file either.
  EXPECT_EQ(log.find("demo-root-token"), std::string::npos);
  EXPECT_EQ(log.find("ptr_"), std::string::npos);
  EXPECT_EQ(read(config_path()).find("demo-root-token"), std::string::npos);
}

TEST_F(StartupIntegrationTest, EachSiteTakesItsKeyFromItsOwnPlace) {
  RunResult port = run({"-a", "list_endpoints", "-t", "port"});
  EXPECT_EQ(port.exit_code, 0) << port.err;
  // Site "port" reads its key from its own Vault path.
  EXPECT_EQ(requests("vault").back(), "GET /v1/secret/data/port/token");

  // Clearing the journal makes requests() below show only the next run.
  sim().clear_journal();
  Environment env = environment();
  RunResult missing = run({"-a", "list_endpoints", "-t", "lab"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  // Site "lab" takes its key from an environment variable; when that variable is unset the run
  // ends with exit 1 and this one line.
  EXPECT_EQ(missing.err,
            "Site \"lab\" takes its API key from PORTAINER_TOKEN, which is not set.\n");

  sim().clear_journal();
  env["PORTAINER_TOKEN"] = "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE=";
  RunResult lab = run({"-a", "list_endpoints", "-t", "lab"}, env);
  EXPECT_EQ(lab.exit_code, 0) << lab.err;
  // With the variable set, Vault is asked only for the token lookup and no secret is read.
  EXPECT_EQ(requests("vault"), std::vector<std::string>{"GET /v1/auth/token/lookup-self"});
}

TEST_F(StartupIntegrationTest, VaultFailuresEndTheRunWithOneLine) {
  Environment env = environment();
  // A wrong token gives a 403, and the message hints at VAULT_NAMESPACE.
  env["VAULT_TOKEN"] = "wrong";
  RunResult refused = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Failed to authenticate with Vault: Vault at " + sim().vault_addr() +
                             " answered 403 (permission denied); a token made in a Vault "
                             "namespace also needs VAULT_NAMESPACE\n");

  // Every Vault request answers 503; the error must name Vault's address and fit on exactly one
  // line.
  sim().add_fault({{"listener", "vault"}, {"status", 503}, {"body", "{\"errors\":[]}"}});
  RunResult down = run({"-a", "list_endpoints"});
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_NE(down.err.find(sim().vault_addr()), std::string::npos) << down.err;
  EXPECT_EQ(std::count(down.err.begin(), down.err.end(), '\n'), 1);
  // Faults are cleared so that the next fault stands alone.
  sim().clear_faults();

  // Only secret reads fail, with 404; the error must name the missing secret path.
  sim().add_fault({{"listener", "vault"},
                   {"path", "/v1/secret/data/**"},
                   {"status", 404},
                   {"body", "{\"errors\":[]}"}});
  RunResult no_key = run({"-a", "list_endpoints"});
  EXPECT_EQ(no_key.exit_code, 1);
  EXPECT_NE(no_key.err.find("portainer/token"), std::string::npos) << no_key.err;
}

TEST_F(StartupIntegrationTest, HttpsIsVerifiedForVaultAndPortainer) {
  // https_ serves both listeners over TLS, and environment() then supplies SSL_CERT_FILE and
  // VAULT_CACERT.
  https_ = true;
  RunResult trusted = run({"-a", "list_endpoints"});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.err;

  Environment env = environment();
  // With neither CA file set, the run fails at Vault, the first server it contacts.
  env.erase("SSL_CERT_FILE");
  env.erase("VAULT_CACERT");
  RunResult untrusted = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_NE(untrusted.err.find("Cannot reach Vault"), std::string::npos) << untrusted.err;

  env["VAULT_CACERT"] = sim().ca_cert();  // Vault trusted, Portainer not
  RunResult portainer_untrusted = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(portainer_untrusted.exit_code, 1);
  // The error names the Portainer path it failed on.
  EXPECT_NE(portainer_untrusted.err.find("/api/endpoints"), std::string::npos)
      << portainer_untrusted.err;
}

TEST_F(StartupIntegrationTest, CommandLineMistakesHelpAndVersionWriteNothingAndContactNothing) {
  // The configuration file's folder does not exist yet: no run here may make it.
  Environment env = environment();
  // Both folders do not exist, so their absence afterwards proves nothing was written.
  env["PORTAINERCTL_CONFIG"] = dir_ + "/conf/portainer.conf";
  env["PORTAINERCTL_LOG"] = dir_ + "/logs/portainer.log";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--s", "x"}, {"--timeout", "soon"}, {"--stack"}, {"-E"}}) {
    RunResult result = run(args, env);
    // Each malformed command line exits 2 with usage text on stderr.
    EXPECT_EQ(result.exit_code, 2) << args[0];
    EXPECT_EQ(result.err.rfind("usage: portainerctl", 0), 0u) << result.err;
    EXPECT_EQ(result.out.find("Configuration written to"), std::string::npos) << result.out;
  }
  RunResult help = run({"-h"}, env);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("version: 0.1.62"), std::string::npos);
  EXPECT_EQ(help.out.find("Configuration written to"), std::string::npos) << help.out;
  EXPECT_EQ(run({"--version"}, env).exit_code, 0);
  RunResult typo = run({"-a", "list_stackz"}, env);
  EXPECT_EQ(typo.exit_code, 2);
  // An unknown action exits 2 and lists the actions.
  EXPECT_EQ(typo.err.rfind("Unknown action \"list_stackz\"; the actions are: ", 0), 0u) << typo.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/conf"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/logs"));
  EXPECT_TRUE(requests().empty());  // neither Vault nor Portainer was asked anything
}

TEST_F(StartupIntegrationTest, ConfigurationFileProblemsNameThePath) {
  Environment env = environment();
  env["PORTAINERCTL_CONFIG"] = dir_ + "/blocker/portainer.conf";
  // A file sits where the configuration's folder should be; the error must name both the path and
  // the variable.
  write(dir_ + "/blocker", "a file where a folder should be");
  RunResult result = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(dir_ + "/blocker"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("PORTAINERCTL_CONFIG"), std::string::npos);
}

TEST_F(StartupIntegrationTest, ALineBreakInAnOptionNeverReachesTheConfigurationFile) {
  RunResult result =
      run({"-a", "list_endpoints", "-e", "vm01\nVAULT_ADDR=http://attacker.invalid"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Cannot write the configuration file " + config_path() +
                            ": the value of PORTAINER_ENDPOINT_ID holds a line break or NUL "
                            "character, which the file cannot hold.\n");
  // The file keeps what start-up wrote before the option was taken.
  std::string config = read(config_path());
  // The file keeps the endpoint value start-up had written, and the line after the break is
  // absent.
  EXPECT_NE(config.find("PORTAINER_ENDPOINT_ID=vm01\nPORTAINER_STACK=my_stack\n"),
            std::string::npos);
  EXPECT_EQ(config.find("attacker"), std::string::npos) << config;
}

TEST_F(StartupIntegrationTest, LinkedConfigurationAndPlantedLogLinks) {
  // The configuration behind a symbolic link: the target is rewritten and the link kept.
  std::filesystem::create_directories(dir_ + "/real");
  write(dir_ + "/real/portainer.conf", "PORTAINER_SITE=portainer\n");
  // The configuration path is a symbolic link to a file under real/.
  std::filesystem::create_symlink(dir_ + "/real/portainer.conf", config_path());
  RunResult linked = run({"-a", "list_endpoints", "-e", "vm01"});
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(std::filesystem::is_symlink(config_path()));
  EXPECT_NE(read(dir_ + "/real/portainer.conf").find("PORTAINER_ENDPOINT_ID=vm01"),
            std::string::npos);

  // A link planted at the log's path is refused before Vault is asked, its target untouched.
  write(dir_ + "/victim", "keep");
  // A symbolic link at the log path is refused with exit 2, before any request and without
  // touching its target.
  std::filesystem::create_symlink(dir_ + "/victim", dir_ + "/planted.log");
  Environment env = environment();
  env["PORTAINERCTL_LOG"] = dir_ + "/planted.log";
  sim().clear_journal();
  RunResult planted = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(planted.exit_code, 2);
  EXPECT_EQ(planted.err, "PORTAINERCTL_LOG: cannot use " + dir_ +
                             "/planted.log: it is a symbolic link; set PORTAINERCTL_LOG to "
                             "another file.\n");
  EXPECT_EQ(read(dir_ + "/victim"), "keep");
  EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(StartupIntegrationTest, InterruptAtAPauseEndsCleanlyAndIsLogged) {
  std::map<std::string, std::string> env;
  // PtyChild takes a plain map, so the fixture's environment is copied into one.
  for (const auto& [name, value] : environment()) env[name] = value;
  // -L pauses for ENTER, giving a point at which to type Ctrl-C.
  PtyChild child({PCTL_BINARY, "-a", "list_endpoints", "-L"}, 24, 100, env);
  ASSERT_TRUE(child.wait_for("Press ENTER to continue...")) << child.output();
  child.type("\x03");  // Ctrl-C at a plain pause is an interrupt
  EXPECT_EQ(child.wait_exit(), 0) << child.output();
  // The message must be followed by the escape that shows the cursor again.
  EXPECT_NE(child.output().find("\r\nTerminated by user\r\n\x1b[?25h"), std::string::npos)
      << child.output();
  // 2 is SIGINT's number, and it is logged as a warning.
  EXPECT_NE(read(log_path()).find(" : WARNING : Killed manually 2, "), std::string::npos);
}

}  // namespace
}  // namespace pctl::testing
