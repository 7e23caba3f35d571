#include "frontend/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "frontend/run.h"
#include "support/fake_platform.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using testing::FakePlatform;

constexpr const char* kConfig = "/cfg/portainer.conf";

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    fake_.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake_.env.set("PORTAINERCTL_LOG", "/logs/p.log");
    fake_.env.set("VAULT_TOKEN", "root-token");
  }
  int run(const std::vector<std::string>& words) { return run_main(words, fake_.platform); }
  std::string file() { return fake_.files.files[kConfig]; }

  FakePlatform fake_;
};

TEST_F(StartupTest, RunsEveryStepInOrder) {
  fake_.files.files[kConfig] = "PORTAINER_SITE=portainer\nPORTAINER_DEPLOY_MODE=upload";
  int code = run({"--site", "port", "-s", "nginx", "pihole"});
  // The file holds the start-up form already: only the second write, with the options, is one.
  EXPECT_EQ(fake_.out(),
            "Running version: 0.1.62\n"
            "Environment: port\n"
            "Connected to Vault\n"
            "Configuration written to /cfg/portainer.conf\n");
  EXPECT_EQ(file(),
            "PORTAINER_SITE=port\nPORTAINER_DEPLOY_MODE=git\n"
            "PORTAINER_STACK=['nginx', 'pihole']");
  EXPECT_EQ(fake_.log.opened, "/logs/p.log");
  // The log is open before the secret store is contacted, and records why the run failed.
  EXPECT_EQ(fake_.log.records,
            (std::vector<std::string>{"DEBUG : using debug logging", "INFO : script started",
                                      "ERROR : The run ended with status 2: No action given: use "
                                      "-a/--action NAME (standard input is not a terminal for "
                                      "the menu)."}));
  EXPECT_EQ(fake_.secret_stores.connections.at(0),
            (std::pair<std::string, std::string>{"https://127.0.0.1:8200", "root-token"}));
  // No action and no menu yet: the run stops with a usage status.
  EXPECT_EQ(code, 2);
  EXPECT_NE(fake_.err().find("--action"), std::string::npos);
}

TEST_F(StartupTest, HelpVersionAndUsageErrorsWriteNothing) {
  EXPECT_EQ(run({"--help"}), 0);
  std::string out = fake_.out();
  EXPECT_EQ(out.rfind("No /cfg/portainer.conf file found, proceeding with env vars.\n"
                      "Portainer helper",
                      0),
            0u)
      << out;
  EXPECT_TRUE(fake_.secret_stores.connections.empty());
  EXPECT_TRUE(fake_.files.files.empty());
  EXPECT_TRUE(fake_.files.directories.empty());
  EXPECT_FALSE(fake_.log.opened);

  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--nope"}, {"--timeout", "x"}, {"--stack"}, {"--version"}, {"-a", "list_stackz"}}) {
    FakePlatform fresh;
    fresh.env.set("PORTAINERCTL_CONFIG", kConfig);
    fresh.env.set("VAULT_TOKEN", "root-token");
    const bool version = words[0] == "--version";
    EXPECT_EQ(run_main(words, fresh.platform), version ? 0 : 2) << words[0];
    if (words[0] == "-a") {
      EXPECT_EQ(fresh.err().rfind("Unknown action \"list_stackz\"; the actions are: "
                                  "create_stack, delete_stack, ",
                                  0),
                0u)
          << fresh.err();
    } else if (!version) {
      EXPECT_EQ(fresh.err().rfind("usage: portainerctl", 0), 0u);
    }
    EXPECT_TRUE(fresh.files.files.empty()) << words[0];
    EXPECT_TRUE(fresh.files.directories.empty()) << words[0];
    EXPECT_FALSE(fresh.log.opened) << words[0];
    EXPECT_TRUE(fresh.log.records.empty()) << words[0];
    EXPECT_TRUE(fresh.secret_stores.connections.empty()) << words[0];
    EXPECT_TRUE(fresh.http.request_lines().empty()) << words[0];
  }
}

TEST_F(StartupTest, FileLinesReachTheEnvironmentBeforeParsing) {
  fake_.files.files[kConfig] = "VAULT_ADDR=http://vault.test:8200\nPORTAINER_URL=http://pt/api";
  run({"-a", "list_endpoints", "--site", "lab"});
  EXPECT_EQ(fake_.secret_stores.connections.at(0).first, "http://vault.test:8200");
}

TEST_F(StartupTest, TheVaultConnectionTakesItsTrustAndNamespaceFromTheSettings) {
  const auto& certs = testing::shared_test_certificates();
  std::ifstream bundle(certs.ca_cert);
  const std::string pem{std::istreambuf_iterator<char>(bundle), {}};
  fake_.files.files["/ca/all.pem"] = pem;
  fake_.files.files["/ca/vault.pem"] = pem;
  fake_.env.set("SSL_CERT_FILE", "/ca/all.pem");
  fake_.env.set("PORTAINERCTL_VAULT_PIN", certs.server_pin);
  fake_.env.set("VAULT_NAMESPACE", "team");
  run({"-a", "list_endpoints", "--site", "lab"});
  fake_.env.set("VAULT_CACERT", "/ca/vault.pem");  // Vault's own bundle comes first
  run({"-a", "list_endpoints", "--site", "lab"});
  ASSERT_EQ(fake_.secret_stores.options.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const SecretStoreOptions& options = fake_.secret_stores.options[i];
    EXPECT_EQ(options.ca_file, i == 0 ? "/ca/all.pem" : "/ca/vault.pem");
    EXPECT_EQ(options.pins, certs.server_pin);
    EXPECT_EQ(options.name_space, "team");
  }
}

TEST_F(StartupTest, VaultTokenSources) {
  for (bool from_prompt : {false, true}) {
    SCOPED_TRACE(from_prompt ? "Enter at the prompt" : "VAULT_TOKEN=");
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    if (from_prompt) {
      fake.terminal.answers.push_back("");
    } else {
      fake.env.set("VAULT_TOKEN", "");  // set but empty: never prompted for
    }
    EXPECT_EQ(run_main({}, fake.platform), 1);
    EXPECT_EQ(fake.terminal.prompts.size(), from_prompt ? 1u : 0u);
    EXPECT_TRUE(fake.secret_stores.connections.empty());  // nothing is sent
    EXPECT_EQ(fake.err(),
              "The Vault token is empty: set VAULT_TOKEN to the token, or type it at the "
              "prompt.\n");
    // The log was opened before the store was asked, and says why the run failed.
    EXPECT_EQ(fake.log.records.back(),
              "ERROR : The run ended with status 1: The Vault token is empty: set VAULT_TOKEN to "
              "the token, or type it at the prompt.");
  }
  {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.terminal.answers.push_back("root-token");
    run_main({}, fake.platform);
    EXPECT_EQ(fake.terminal.prompts.at(0), "secret:Valult root token : ");
    EXPECT_EQ(fake.secret_stores.connections.at(0).second, "root-token");
    EXPECT_NE(fake.out().find("Connected to Vault"), std::string::npos);
  }
  {
    FakePlatform fake;  // no token and nothing to read it from
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    EXPECT_EQ(run_main({}, fake.platform), 2);
    EXPECT_NE(fake.err().find("VAULT_TOKEN"), std::string::npos);
  }
}

TEST_F(StartupTest, UnreachableStoreIsOneLineAndStatus1) {
  fake_.secret_stores.prototype.unreachable =
      "Cannot reach Vault at https://127.0.0.1:8200: refused";
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(fake_.err(), "Cannot reach Vault at https://127.0.0.1:8200: refused\n");
}

TEST_F(StartupTest, WaitSettingsOutOfRangeAreRefusedBeforeTheStoreIsContacted) {
  struct Case {
    const char* name;
    const char* refused;
    const char* range;
  };
  for (const Case& c : {Case{"PORTAINERCTL_WAIT_SECONDS", "0", "1 to 86400"},
                        Case{"PORTAINERCTL_WAIT_POLL_SECONDS", "3601", "1 to 3600"},
                        Case{"PORTAINERCTL_WAIT_GRACE_SECONDS", "-1", "0 to 3600"}}) {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set(c.name, c.refused);
    EXPECT_EQ(run_main({}, fake.platform), 2) << c.name;
    EXPECT_EQ(fake.err(), std::string(c.name) + " must be a whole number of seconds from " +
                              c.range + ", not \"" + c.refused + "\".\n");
    EXPECT_TRUE(fake.secret_stores.connections.empty()) << c.name;
  }
}

TEST_F(StartupTest, InvalidTimeOutLimitIsOneLineAndStatus2BeforeTheStoreIsContacted) {
  for (const std::string value : {"0", "3601", "ten", "0x4", "-1", "1.5", "99999999999999999999"}) {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set("PORTAINERCTL_MAX_TIMEOUT", value);
    EXPECT_EQ(run_main({}, fake.platform), 2) << value;
    EXPECT_EQ(fake.err(),
              "PORTAINERCTL_MAX_TIMEOUT must be a whole number of seconds from 1 to "
              "3600, not \"" +
                  value + "\".\n");
    EXPECT_TRUE(fake.secret_stores.connections.empty()) << value;
  }
  for (const std::string value : {"1", " 30 ", "3600", ""}) {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set("PORTAINERCTL_MAX_TIMEOUT", value);
    run_main({}, fake.platform);
    EXPECT_EQ(fake.err().find("PORTAINERCTL_MAX_TIMEOUT"), std::string::npos) << value;
  }
}

TEST_F(StartupTest, AnUnknownImageCheckWayIsOneLineAndStatus2BeforeTheStoreIsContacted) {
  for (const std::string value : {"Engine", "route", "auto,engine", "0"}) {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set("PORTAINERCTL_IMAGE_CHECK", value);
    EXPECT_EQ(run_main({}, fake.platform), 2) << value;
    EXPECT_EQ(fake.err(), "PORTAINERCTL_IMAGE_CHECK must be auto, engine or portainer, not \"" +
                              value + "\".\n");
    EXPECT_TRUE(fake.secret_stores.connections.empty()) << value;
  }
  for (const std::string value : {"auto", " engine ", "portainer", ""}) {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set("PORTAINERCTL_IMAGE_CHECK", value);
    run_main({}, fake.platform);
    EXPECT_EQ(fake.err().find("PORTAINERCTL_IMAGE_CHECK"), std::string::npos) << value;
  }
}

TEST_F(StartupTest, InvalidPinIsOneLineAndStatus2BeforeTheStoreIsContacted) {
  const std::string pin = "sha256//gzVvlL8dMoH2pHsrE03xCKHaTcNcbevwtoogY2J1zCg=";
  for (const char* setting :
       {"PORTAINERCTL_PORTAINER_PIN", "PORTAINERCTL_VAULT_PIN", "PORTAINERCTL_GOTIFY_PIN"}) {
    for (const std::string& value : {std::string("sha256//short="), pin + ";", pin.substr(8)}) {
      FakePlatform fake;
      fake.env.set("PORTAINERCTL_CONFIG", kConfig);
      fake.env.set("VAULT_TOKEN", "root-token");
      fake.env.set(setting, value);
      EXPECT_EQ(run_main({}, fake.platform), 2) << setting << value;
      EXPECT_EQ(fake.err(), std::string(setting) +
                                " must be one or more pins of the form sha256//<44 characters "
                                "of Base64>, separated by \";\", not \"" +
                                value + "\".\n");
      EXPECT_TRUE(fake.secret_stores.connections.empty()) << setting << value;
    }
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.env.set(setting, " " + pin + " ;" + pin);
    run_main({}, fake.platform);
    EXPECT_EQ(fake.err().find(setting), std::string::npos) << fake.err();
  }
}

TEST_F(StartupTest, RefusedConfigurationOrLogIsOneLineAndStatus2BeforeTheStoreIsContacted) {
  const std::string reason = "it belongs to another user (uid 65534)";
  {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.files.files[kConfig] = "VAULT_ADDR=http://other.invalid:8200";
    fake.files.refused[kConfig] = reason;
    EXPECT_EQ(run_main({"-a", "list_endpoints"}, fake.platform), 2);
    EXPECT_EQ(fake.err(), "PORTAINERCTL_CONFIG: cannot use /cfg/portainer.conf: " + reason +
                              "; set PORTAINERCTL_CONFIG to another file.\n");
    EXPECT_EQ(fake.out(), "");
    EXPECT_TRUE(fake.secret_stores.connections.empty());
    EXPECT_FALSE(fake.env.get("VAULT_ADDR"));
    EXPECT_TRUE(fake.files.writes.empty());
  }
  {
    FakePlatform fake;
    fake.env.set("PORTAINERCTL_CONFIG", kConfig);
    fake.env.set("PORTAINERCTL_LOG", "/tmp/p.log");
    fake.env.set("VAULT_TOKEN", "root-token");
    fake.log.refused["/tmp/p.log"] = reason;
    EXPECT_EQ(run_main({"-a", "list_endpoints"}, fake.platform), 2);
    EXPECT_EQ(fake.err(), "PORTAINERCTL_LOG: cannot use /tmp/p.log: " + reason +
                              "; set PORTAINERCTL_LOG to another file.\n");
    EXPECT_TRUE(fake.secret_stores.connections.empty());
    EXPECT_FALSE(fake.log.opened);
  }
  EXPECT_EQ(refused_file_line("PORTAINERCTL_LOG",
                              FileRefused("/l/p.log", "others may write it (mode 0666)",
                                          "run chmod go-w /l/p.log")),
            "PORTAINERCTL_LOG: cannot use /l/p.log: others may write it (mode 0666); run chmod "
            "go-w /l/p.log, or set PORTAINERCTL_LOG to another file.");
}

TEST_F(StartupTest, DebugPausesAfterTheSecondWriteAndShowsTheConfiguration) {
  // The file's lines are settings too: an address in one shows without its credentials.
  fake_.files.files[kConfig] =
      "PORTAINER_SITE=portainer\nGOTIFY_URL=http://alice:pw-MARK@gotify.test/message?token=t-MARK"
      "\nPORTAINER_GIT_URL=ssh://git:pw-MARK@git.test/x.git";
  fake_.terminal.answers.push_back("");
  run({"--debug"});
  ASSERT_EQ(fake_.terminal.prompts.size(), 1u);
  const std::string& prompt = fake_.terminal.prompts[0];
  EXPECT_NE(prompt.find("PORTAINER_SITE=portainer"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("GOTIFY_URL=http://alice:***@gotify.test/message?token=***"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("PORTAINER_GIT_URL=ssh://git:***@git.test/x.git"), std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find("MARK"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Press ENTER to continue..."), std::string::npos);
}

TEST_F(StartupTest, SecretsNeverReachOutputConfigurationOrLog) {
  fake_.env.set("VAULT_TOKEN", "s3cr3t-vault-token");
  fake_.secret_stores.prototype.valid_tokens = {"s3cr3t-vault-token"};
  fake_.secret_stores.prototype.secrets["portainer/token"] = "ptr_s3cr3t";
  fake_.http.expect("GET", "https://127.0.0.1:9443/api/endpoints").reply(200, "[]").repeatedly();
  fake_.http.expect("GET", "https://127.0.0.1:9443/api/stacks").reply(200, "[]").repeatedly();
  run({"-a", "list_endpoints", "--debug"});
  std::string everything = fake_.out() + fake_.err() + file();
  for (const auto& record : fake_.log.records) everything += record;
  for (const auto& prompt : fake_.terminal.prompts) everything += prompt;
  EXPECT_EQ(everything.find("s3cr3t"), std::string::npos) << everything;
}

}  // namespace
}  // namespace pctl
