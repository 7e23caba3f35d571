// Every action of the real program, with --debug and the log on, and every credential set to a
// marker of its own: the markers reach the servers, and never the terminal, the log or the
// configuration file, in any form the program encodes them in.

#include "product_fixture.h"
#include "support/pty_child.h"
#include "util/base64.h"
#include "util/text.h"

namespace pctl::testing {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Quotes, blanks, "/" and "+" so that the JSON, percent and Base64 forms differ from the text.
const std::string kVaultToken = "hvs.vault-marker-Q7x3";
const std::string kApiKey = "ptr_api-marker-K8m/Z2+";
const std::string kRepositoryPassword = "repo-marker \"W4n\" /B6+";
const std::string kGotifyToken = "Agotify-marker-J5cT";

struct DockerSecret {
  std::string name;
  std::string marker;
};
const std::vector<DockerSecret> kDockerSecrets = {
    {"gitea_runner_registration_token", "secret-marker-1 \"runner\""},
    {"influxdb2-admin-token", "secret-marker-2/Grüße+"},
    {"ha_influxdb2_admin_token", "secret-marker-3\\influx"},
    {"wordpress_db_password", "secret-marker-4 wp&x=1"},
    {"wordpress_root_db_password", "secret-marker-5?root#"},
};

/// The marker as it is and in each form the program or its peers encode text in.
std::vector<std::string> forms_of(const std::string& marker) {
  const std::string json = OrderedJson(marker).dump();
  return {marker, json.substr(1, json.size() - 2), percent_encode(marker), base64_encode(marker)};
}

class SecretMarkersTest : public ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    OrderedJson fixture = OrderedJson::parse(read(PCTL_SOURCE_DIR "/sim/fixtures/demo.json"));
    fixture["portainer"]["api_keys"] = OrderedJson::array({{{"key", kApiKey}, {"user", "admin"}}});
    fixture["vault"]["tokens"][0]["token"] = kVaultToken;
    fixture["vault"]["secrets"]["portainer/token"]["value"] = kApiKey;
    fixture["gotify"]["applications"][0]["token"] = kGotifyToken;
    // Repository stacks are only created with the right password.
    fixture["git_repositories"] = OrderedJson::array(
        {{{"url", kRepositoryUrl}, {"username", "bot"}, {"password", kRepositoryPassword}}});
    fixture_ = dir_ + "/fixture.json";
    write(fixture_, fixture.dump());
  }

  Environment marked_environment() {
    Environment env = environment();
    env["VAULT_TOKEN"] = kVaultToken;
    env["GOTIFY_TOKEN"] = kGotifyToken;
    env["PORTAINER_TOKEN"] = kApiKey;
    env["PORTAINER_GIT_URL"] = bare_repository();
    env["PORTAINER_REPOSITORY_URL"] = kRepositoryUrl;
    env["PORTAINER_REPOSITORY_USERNAME"] = "bot";
    env["PORTAINER_REPOSITORY_PASSWORD"] = kRepositoryPassword;
    for (const auto& secret : kDockerSecrets) env[secret.name] = secret.marker;
    return env;
  }

  /// A bare repository made from the demo's compose files.
  std::string bare_repository() {
    const std::string work = dir_ + "/work";
    const std::string bare = dir_ + "/docker-compose.git";
    if (std::filesystem::exists(bare)) return bare;
    std::filesystem::copy(PCTL_SOURCE_DIR "/demo/compose-repository", work,
                          std::filesystem::copy_options::recursive);
    for (std::vector<std::string> tail :
         {std::vector<std::string>{"-C", work, "init", "-q", "-b", "main"},
          {"-C", work, "add", "-A"},
          {"-C", work, "commit", "-q", "-m", "compose"},
          {"clone", "-q", "--bare", work, bare}}) {
      std::vector<std::string> argv{
          "git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "commit.gpgsign=false"};
      argv.insert(argv.end(), tail.begin(), tail.end());
      RunResult git = run_binary(argv, base_environment(), std::nullopt, std::chrono::seconds(30));
      EXPECT_EQ(git.exit_code, 0) << git.err;
    }
    return bare;
  }

  /// Fails the test for every form of every marker found in |text|.
  void expect_no_marker(const std::string& text, const std::string& where) {
    std::vector<std::string> markers{kVaultToken, kApiKey, kRepositoryPassword, kGotifyToken};
    for (const auto& secret : kDockerSecrets) markers.push_back(secret.marker);
    for (const auto& marker : markers) {
      for (const auto& form : forms_of(marker)) {
        EXPECT_EQ(text.find(form), std::string::npos)
            << where << " holds \"" << form << "\" (a form of " << marker << "):\n"
            << text;
      }
    }
  }

  /// The journal entries of |listener| whose path contains |part|.
  std::vector<OrderedJson> entries(const std::string& listener, const std::string& part) {
    std::vector<OrderedJson> found;
    for (const auto& entry : sim().journal(listener)) {
      if (entry["path"].get<std::string>().find(part) != std::string::npos) found.push_back(entry);
    }
    return found;
  }

  static constexpr const char* kRepositoryUrl = "https://git.test/home/docker-compose.git";
};

TEST_F(SecretMarkersTest, NoCredentialReachesTheTerminalTheLogOrTheConfiguration) {
  const Environment env = marked_environment();
  // Enough Enter presses for every --debug pause and the delete confirmation.
  const std::string enter(20, '\n');
  // restart_service chooses in dialogs only: it runs in a terminal below, with the Vault token
  // typed at the prompt.
  const std::vector<std::vector<std::string>> steps = {
      {"-a", "list_endpoints"},
      {"-a", "list_endpoints", "-t", "lab"},  // a site whose key is PORTAINER_TOKEN
      {"-a", "list_stacks", "-e", "all"},
      {"-a", "list_containers", "-e", "vm01"},
      {"-a", "print_all_data"},
      {"-a", "refresh_environment"},
      {"-a", "create_stack", "-e", "m-s", "-s", "linkding", "-w", "swarm", "-m", "git", "-Z"},
      {"-a", "create_stack", "-e", "vm01", "-s", "mosquitto", "-w", "compose", "-m", "upload",
       "-Z"},
      {"-a", "stop_stack", "-e", "m-s", "-s", "linkding"},
      {"-a", "start_stack", "-e", "m-s", "-s", "linkding"},
      {"-a", "update_stack", "-e", "vm01", "-s", "all", "-Z"},
      {"-a", "update_status", "-e", "vm01", "-s", "all"},
      {"-a", "refresh_status", "-e", "m-s", "-s", "all"},
      {"-a", "stop_containers", "-e", "vm01", "-s", "all"},
      {"-a", "start_containers", "-e", "vm01", "-s", "all"},
      {"-a", "update_containers", "-e", "nas", "--service-id", "all"},
      {"-a", "update_service", "-e", "m-s", "--service-id", "all", "--update"},
      {"-a", "secrets", "-e", "m-s"},
      {"-a", "delete_stack", "-e", "m-s", "-s", "linkding", "--yes"},
      // A dry run prints the requests it does not send.
      {"-a", "create_stack", "-e", "m-s", "-s", "gitea", "-w", "swarm", "-m", "git", "--dry-run"},
      {"-a", "update_containers", "-e", "nas", "--service-id", "all", "--dry-run"},
      {"-a", "secrets", "-e", "m-s", "--dry-run"},
  };
  for (const auto& step : steps) {
    // A site of the step's own comes last, and wins.
    std::vector<std::string> args{"--debug", "-t", "portainer"};
    args.insert(args.end(), step.begin(), step.end());
    const std::string& action = step[1];
    SCOPED_TRACE(action);
    RunResult result = run(args, env, enter);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    expect_no_marker(result.out, action + ": standard output");
    expect_no_marker(result.err, action + ": standard error");
    // The password shows in the request body of --debug, masked.
    const std::string field = "\"repositoryPassword\":";
    const std::string masked = field + "\"********\"";
    for (std::size_t at = result.out.find(field); at != std::string::npos;
         at = result.out.find(field, at + 1)) {
      EXPECT_EQ(result.out.compare(at, masked.size(), masked), 0) << result.out.substr(at, 60);
    }
    if (action == "create_stack" && step[7] == "git") {
      EXPECT_NE(result.out.find(masked), std::string::npos) << result.out;
    }
  }

  {
    SCOPED_TRACE("restart_service with the Vault token prompt");
    Environment terminal_env = env;
    terminal_env["VAULT_TOKEN"] = "";  // unset: the token is asked for
    PtyChild child(
        {PCTL_BINARY, "-a", "restart_service", "-t", "portainer", "-e", "m-s", "--debug"}, 30, 120,
        terminal_env);
    ASSERT_TRUE(child.wait_for("Valult root token : ")) << child.output();
    child.type(kVaultToken + "\r");
    ASSERT_TRUE(child.wait_for("Press ENTER to continue...")) << child.output();
    child.type("\r");
    ASSERT_TRUE(child.wait_for("Choose a service:")) << child.output();
    child.type("\r");  // the first stack
    ASSERT_TRUE(child.wait_for("Choose a service:")) << child.output();
    child.type("\r");  // its first service
    EXPECT_TRUE(child.wait_for(" : restarted")) << child.output();
    EXPECT_EQ(child.wait_exit(), 0) << child.output();
    expect_no_marker(child.output(), "restart_service: the terminal");
  }

  expect_no_marker(read(log_path()), "the log");
  expect_no_marker(read(config_path()), "the configuration file");
  EXPECT_NE(read(log_path()).find("script started"), std::string::npos);

  // The markers did reach the servers, so their absence above means something.
  for (const auto& entry : sim().journal("vault")) {
    EXPECT_EQ(entry["headers"]["X-Vault-Token"], kVaultToken) << entry.dump();
  }
  for (const auto& entry : sim().journal("portainer")) {
    EXPECT_EQ(entry["headers"]["X-API-Key"], kApiKey) << entry["path"];
  }
  const std::vector<OrderedJson> created = entries("portainer", "/stacks/create/swarm/repository");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["status"], 200);
  EXPECT_EQ(OrderedJson::parse(created[0]["body"].get<std::string>())["repositoryPassword"],
            kRepositoryPassword);
  const std::vector<OrderedJson> messages = entries("gotify", "/message");
  ASSERT_FALSE(messages.empty());
  for (const auto& entry : messages) EXPECT_EQ(entry["headers"]["X-Gotify-Key"], kGotifyToken);
  const std::vector<OrderedJson> secrets = entries("portainer", "/docker/secrets/create");
  ASSERT_EQ(secrets.size(), kDockerSecrets.size());
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    EXPECT_EQ(OrderedJson::parse(secrets[i]["body"].get<std::string>())["Data"],
              base64_encode(kDockerSecrets[i].marker));
  }
}

TEST_F(SecretMarkersTest, CredentialsKeptInTheConfigurationFileAreMaskedInDebugOutput) {
  // The file's lines become environment variables, so a user may keep credentials there.
  Environment env = marked_environment();
  for (const char* name : {"VAULT_TOKEN", "GOTIFY_TOKEN", "PORTAINER_REPOSITORY_PASSWORD"}) {
    env.erase(name);
  }
  const std::string kept = "VAULT_TOKEN=" + kVaultToken + "\nGOTIFY_TOKEN=" + kGotifyToken +
                           "\nPORTAINER_REPOSITORY_PASSWORD=" + kRepositoryPassword + "\n";
  write(config_path(), kept);
  RunResult result =
      run({"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all", "-D"},
          env, std::string(5, '\n'));
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  expect_no_marker(result.out, "standard output");
  expect_no_marker(result.err, "standard error");
  expect_no_marker(read(log_path()), "the log");
  EXPECT_NE(result.out.find("VAULT_TOKEN=********"), std::string::npos) << result.out;
  // The file keeps what the user put there.
  const std::string config = read(config_path());
  for (const std::string& marker : {kVaultToken, kGotifyToken, kRepositoryPassword}) {
    EXPECT_NE(config.find(marker), std::string::npos) << config;
  }
  EXPECT_EQ(sim().journal("gotify").at(0)["headers"]["X-Gotify-Key"], kGotifyToken);
}

}  // namespace
}  // namespace pctl::testing
