// The README's cron script, taken from the README as it stands, run as cron runs it: an empty
// environment (env -i), no terminal, only the addresses and paths put in for the simulator's.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

class CronRecipeTest : public ProductTest {
 protected:
  /// The script of the README's section "From cron", its lines without their indentation.
  static std::string readme_script() {
    std::ifstream in(PCTL_SOURCE_DIR "/README.md");
    std::string line;
    std::string script;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line == "    #!/bin/sh") inside = true;
      if (!inside) continue;
      script += line.substr(std::min<std::size_t>(4, line.size())) + "\n";
      if (line == "    exit $status") break;
    }
    return script;
  }

  static void replace(std::string& text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "the README's script no longer holds " << from;
    text.replace(at, from.size(), to);
  }

  /// Writes the script with the simulator's addresses and the test's folder in place of the
  /// README's, a mail(1) that records each mail, and the Vault token file.
  std::string prepare(const std::string& token) {
    std::string script = readme_script();
    std::map<std::string, std::string> sim_env;
    for (const auto& [name, value] : sim().environment()) sim_env[name] = value;
    replace(script, "PATH=/usr/local/bin:", "PATH=" + dir_ + "/bin:/usr/local/bin:");
    replace(script, "https://vault.home.lan:8200", sim_env.at("VAULT_ADDR"));
    replace(script, "/root/.config/portainerctl/vault-token", dir_ + "/vault-token");
    replace(script, "https://portainer.home.lan:9443/api", sim_env.at("PORTAINER_URL"));
    replace(script, "/root/.config/portainerctl/cron.conf", config_path());
    replace(script, "/var/log/portainerctl-cron.log", log_path());
    replace(script, "/var/lib/portainerctl", dir_ + "/var");
    std::filesystem::create_directory(dir_ + "/bin");
    write(dir_ + "/bin/mail",
          "#!/bin/sh\n{ echo \"Subject: $2\"; echo \"To: $3\"; cat; } >>'" + dir_ + "/mailbox'\n");
    ::chmod((dir_ + "/bin/mail").c_str(), 0755);
    std::filesystem::create_symlink(PCTL_BINARY, dir_ + "/bin/portainerctl");
    write(dir_ + "/vault-token", token + "\n");
    ::chmod((dir_ + "/vault-token").c_str(), 0600);
    write(dir_ + "/check-nas", script);
    return dir_ + "/check-nas";
  }

  RunResult run_as_cron(const std::string& script) {
    RunResult result = run_binary({"/bin/sh", script}, {}, std::nullopt, std::chrono::seconds(30));
    EXPECT_FALSE(result.timed_out);
    return result;
  }
};

TEST_F(CronRecipeTest, MailsUpdatesAvailableAndKeepsTheDocument) {
  RunResult result = run_as_cron(prepare("demo-root-token"));
  EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
  EXPECT_EQ(result.out + result.err, "");  // nothing left for cron to mail of its own
  const std::string mail = read(dir_ + "/mailbox");
  EXPECT_TRUE(mail.starts_with("Subject: Updates available on nas\nTo: root\n")) << mail;
  EXPECT_NE(mail.find("\ngitea-server-1         \xE2\x9C\x96 gitea/gitea:1.21.11\n"),
            std::string::npos)
      << mail;
  EXPECT_EQ(mail.find('\x1b'), std::string::npos) << mail;
  const nlohmann::json document =
      nlohmann::json::parse(read(dir_ + "/var/nas-updates.json"), nullptr, false);
  ASSERT_TRUE(document.is_array()) << read(dir_ + "/var/nas-updates.json");
  std::vector<std::string> outdated;
  for (const auto& item : document) {
    if (item["status"] == "outdated") outdated.push_back(item["container"]);
  }
  EXPECT_EQ(outdated, std::vector<std::string>{"gitea-server-1"});
  EXPECT_TRUE(sim().journal("gotify").empty());  // GOTIFY_URL unset: no push
}

// The configuration file's lines override the environment: the script's unset does not stop a
// push that the file asks for.
TEST_F(CronRecipeTest, AGotifyLineInTheConfigurationFileStillPushes) {
  const std::string script = prepare("demo-root-token");
  write(config_path(), "GOTIFY_URL=" + sim().gotify_url() + "\nGOTIFY_TOKEN=Ademo-token-001\n");
  ::chmod(config_path().c_str(), 0600);
  RunResult result = run_as_cron(script);
  EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
  EXPECT_EQ(sim().journal("gotify").size(), 1u);
}

TEST_F(CronRecipeTest, MailsAFailureForEveryOtherStatus) {
  struct Case {
    const char* what;
    const char* token;
    bool open_configuration;  // a configuration file others may write: a setting not used
    int status;
  };
  const Case cases[] = {
      {"Vault refuses the token", "not-the-token", false, 1},
      {"a configuration file others may change", "demo-root-token", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string script = prepare(c.token);
    if (c.open_configuration) {
      write(config_path(), "PORTAINER_SITE=portainer\n");
      ::chmod(config_path().c_str(), 0666);
    }
    RunResult result = run_as_cron(script);
    EXPECT_EQ(result.exit_code, c.status) << result.out << result.err;
    const std::string mail = read(dir_ + "/mailbox");
    EXPECT_TRUE(mail.starts_with("Subject: Update check of nas FAILED (status " +
                                 std::to_string(c.status) + ")\nTo: root\n"))
        << mail;
    EXPECT_EQ(read(dir_ + "/var/nas-updates.json"), "");
  }
}

TEST_F(CronRecipeTest, SendsNoMailWhenEverythingIsUpToDate) {
  sim().add_fault({{"path", "/api/docker/*/containers/*/image_status"},
                   {"status", 200},
                   {"body", R"({"Status":"updated","Message":""})"}});
  RunResult result = run_as_cron(prepare("demo-root-token"));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/mailbox"));
  EXPECT_NE(read(dir_ + "/var/nas-updates.json").find("\"up to date\""), std::string::npos);
}

}  // namespace
}  // namespace pctl::testing
