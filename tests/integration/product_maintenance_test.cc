// Container and service updates, service restart and Docker secrets of the real program
// against the simulator's demo site.

#include <map>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

// Standard output is a pipe here: the marks come without colour, and the cursor is never hidden.
const std::string kOk = "\xE2\x9C\x94";

// Helpers for maintenance tests: a Gotify token, the messages the simulator's Gotify received, and
// journal entries filtered by method and path.
class MaintenanceIntegrationTest : public ProductTest {
 protected:
  Environment with_gotify() {
    Environment env = environment();
    // With GOTIFY_TOKEN set, runs send their notices to the simulator's Gotify. Without it they
    // print "No notification sent".
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    return env;
  }
  std::vector<std::string> gotify_messages() {
    std::vector<std::string> messages;
    const nlohmann::json state = sim().state();
    // Messages come in the order the simulator's state lists them.
    for (const auto& message : state["gotify_messages"]) {
      messages.push_back(message["message"].get<std::string>());
    }
    return messages;
  }
  nlohmann::json entries(const std::string& method, const std::string& path_part) {
    nlohmann::json found = nlohmann::json::array();
    // The journal without a name covers every simulated service, Gotify included, unlike
    // requests("portainer").
    for (const auto& entry : sim().journal()) {
      if (entry["method"] == method &&
          entry["path"].get<std::string>().find(path_part) != std::string::npos) {
        found.push_back(entry);
      }
    }
    return found;
  }
};

// Without --check, outdated containers are recreated. The unknown one prints "?", nginx is
// excluded, and runner-gitea-01 is not listed at all.
TEST_F(MaintenanceIntegrationTest, ContainerUpdateRecreatesOutdatedOnesAndNotifies) {
  RunResult result =
      run({"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all"},
          with_gotify());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string out = action_output(result);
  EXPECT_NE(out.find("Checking for updates and pulling updates...\n"), std::string::npos) << out;
  // The name is padded to a fixed column, followed by the mark and the image it was updated to.
  EXPECT_NE(out.find("\ngitea-server-1         " + kOk + " gitea/gitea:1.21.11\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nmealie-mealie-1        ?\n"), std::string::npos) << out;
  EXPECT_NE(out.find("App nginx excluded\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("runner-gitea-01"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;

  auto sent = entries("POST", "/message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(gotify_messages(), std::vector<std::string>{"Services updated: gitea-server-1"})
      << sent[0].dump();
  // Gotify gets a form-encoded body with the title, the message and priority 5.
  EXPECT_EQ(sent[0]["body"],
            "title=Updates%20in%20Portainer&message=Services%20updated%3A%20gitea-server-1"
            "&priority=5");
  EXPECT_EQ(sent[0]["headers"]["X-Gotify-Key"], "Ademo-token-001");
  // Only the Gotify key goes to Gotify. The Portainer API key is never sent there, and the token
  // never reaches the log.
  EXPECT_FALSE(sent[0]["headers"].contains("X-API-Key"));
  EXPECT_EQ(entries("POST", "/recreate").size(), 1u);
  EXPECT_EQ(read(log_path()).find("Ademo-token-001"), std::string::npos);
}

// Without --update, update_service only checks. With --update it force-updates and asks Portainer
// to pull the image.
TEST_F(MaintenanceIntegrationTest, ServiceUpdateReportsThenForceUpdates) {
  RunResult check =
      run({"-a", "update_service", "-t", "portainer", "-e", "m-s", "--service-id", "all"},
          with_gotify());
  ASSERT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(action_output(check).find("Checking for updates only...\n"), std::string::npos);
  EXPECT_TRUE(entries("PUT", "/forceupdateservice").empty());

  RunResult update = run(
      {"-a", "update_service", "-t", "portainer", "-e", "m-s", "--service-id", "all", "--update"},
      with_gotify());
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_NE(action_output(update).find(kOk + " updated\n"), std::string::npos)
      << action_output(update);
  auto forced = entries("PUT", "/forceupdateservice");
  ASSERT_FALSE(forced.empty());
  EXPECT_NE(forced[0]["body"].get<std::string>().find("\"pullImage\":true"), std::string::npos);

  // Two messages over both runs: an availability notice from the check run, then the updated list
  // from the update run.
  std::vector<std::string> messages = gotify_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("Service update available: ")) << messages[0];
  EXPECT_TRUE(messages[1].starts_with("Services updated: ")) << messages[1];
  EXPECT_NE(messages[1].find("gitea_server"), std::string::npos) << messages[1];
}

// --check ends with status 3 when something is outdated, sends only GETs, and still notifies about
// what is available.
TEST_F(MaintenanceIntegrationTest, CheckEndsWithStatusThreeAndChangesNothing) {
  RunResult result = run(
      {"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all", "--check"},
      with_gotify());
  ASSERT_EQ(result.exit_code, 3) << result.out << result.err;
  EXPECT_NE(action_output(result).find("Checking for updates only...\n"), std::string::npos)
      << action_output(result);
  for (const std::string& request : requests("portainer")) {
    EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;  // nothing recreated
  }
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{"Services updates available: gitea-server-1"});

  // --check on any other action is a usage error with status 2.
  RunResult refused = run({"-a", "list_stacks", "-t", "portainer", "-e", "all", "--check"});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_NE(refused.err.find("--check is taken only by the actions update_containers, "
                             "update_service and update_status"),
            std::string::npos)
      << refused.err;
}

TEST_F(MaintenanceIntegrationTest, ACheckSendsNoChangingRequestWhateverItFinds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  // Status 0 when every container or service is excluded, 3 when something is outdated, and 1 when
  // the endpoint is down. --check outweighs --update.
  const Case cases[] = {
      {"containers, every one excluded",
       {"-a", "update_containers", "-e", "nas", "--service-id", "all", "-E", "*"},
       0},
      {"services, --update outweighed",
       {"-a", "update_service", "-e", "m-s", "--service-id", "all", "--update"},
       3},
      {"services, every one excluded",
       {"-a", "update_service", "-e", "m-s", "--service-id", "all", "--update", "-E", "*"},
       0},
      {"containers of an endpoint that is down",
       {"-a", "update_containers", "-e", "rack", "--service-id", "all"},
       1},
      {"stacks", {"-a", "update_status", "-e", "m-s", "-s", "all"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    std::vector<std::string> args = {"-t", "portainer", "--check", "--json"};
    // The case's action arguments go first, then the common flags.
    args.insert(args.begin(), c.args.begin(), c.args.end());
    RunResult result = run(args, with_gotify());
    EXPECT_EQ(result.exit_code, c.code) << result.out << result.err;
    // A failed run (status 1) may print no JSON, so only the other runs are parsed.
    if (c.code != 1) {
      EXPECT_TRUE(nlohmann::json::parse(result.out).is_array()) << result.out;
    }
    for (const std::string& request : requests("portainer")) {
      EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;
    }
  }
}

// With --json, the check writes one array of containers to standard output. The status lines go to
// standard error.
TEST_F(MaintenanceIntegrationTest, CheckWithJsonIsOneDocumentOfTheContainersOnStandardOutput) {
  RunResult result = run({"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id",
                          "all", "--check", "--json"},
                         with_gotify());
  ASSERT_EQ(result.exit_code, 3) << result.out << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  ASSERT_TRUE(document.is_array()) << result.out;
  std::map<std::string, std::string> statuses;
  for (const auto& item : document) {
    EXPECT_EQ(item["endpoint"], "nas") << item.dump();
    EXPECT_TRUE(item["id"].is_string()) << item.dump();
    statuses[item["container"].get<std::string>()] = item["status"].get<std::string>();
  }
  // In the order of the status lines: the names sorted.
  EXPECT_EQ(document.front()["container"], "bookstack-bookstack-1");
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{
                          {"bookstack-bookstack-1", "skipped"},
                          {"bookstack-db-1", "up to date"},
                          {"gitea-db-1", "up to date"},
                          {"gitea-server-1", "outdated"},
                          {"mealie-mealie-1", "unknown"},  // Portainer's 500
                          {"nginx", "excluded"},
                          {"portainer_agent", "up to date"},
                      }))
      << result.out;
  // The status lines still appear, on standard error, in sorted order.
  EXPECT_NE(result.err.find("Checking for updates only...\nbookstack-bookstack-1  "),
            std::string::npos)
      << result.err;
  for (const std::string& request : requests("portainer")) {
    EXPECT_EQ(request.rfind("GET ", 0), 0u) << request;  // nothing recreated
  }
  EXPECT_EQ(gotify_messages(),
            std::vector<std::string>{"Services updates available: gitea-server-1"});
}

// A bracket set inside -E is kept as part of one pattern and is not split on commas.
TEST_F(MaintenanceIntegrationTest, ExcludedPatternsInBracketsAreMatchedAsTyped) {
  struct Case {
    std::string pattern;
    std::string gitea_status;
  };
  const Case cases[] = {
      {"[g]itea-server-[1]", "excluded"},      // a set at each end is still one pattern
      {"[gitea-server-1,nginx]", "outdated"},  // one set: a name of one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    RunResult result = run({"-a", "update_containers", "-t", "portainer", "-e", "nas",
                            "--service-id", "all", "--check", "--json", "-E", c.pattern});
    ASSERT_EQ(result.exit_code, 3) << result.err;  // nginx, no longer excluded, is outdated
    std::map<std::string, std::string> statuses;
    for (const auto& item : nlohmann::json::parse(result.out)) {
      statuses[item["container"].get<std::string>()] = item["status"].get<std::string>();
    }
    EXPECT_EQ(statuses["gitea-server-1"], c.gitea_status) << result.out;
    EXPECT_EQ(statuses["nginx"], "outdated") << result.out;
  }
}

// Each secret takes its value from the environment variable of the same name. The second run gives
// the same endpoint by id 1, so all five already exist.
TEST_F(MaintenanceIntegrationTest, SecretsTwiceThenAlreadyExisting) {
  Environment env = environment();
  env["gitea_runner_registration_token"] = "runner";
  env["influxdb2-admin-token"] = "Grüße €";
  env["ha_influxdb2_admin_token"] = "influx";
  env["wordpress_db_password"] = "wp";
  env["wordpress_root_db_password"] = "root";
  RunResult first = run({"-a", "secrets", "-t", "portainer", "-e", "m-s"}, env);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  RunResult second = run({"-a", "secrets", "-t", "portainer", "-e", "1"}, env);
  ASSERT_EQ(second.exit_code, 0) << second.err;

  auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    // Splits on newlines. A trailing newline adds no empty last line.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      split.push_back(text.substr(start, end - start));
    }
    return split;
  };
  std::vector<std::string> created = lines(action_output(first));
  // Drops the down-endpoint notes, leaving one line per secret.
  std::erase(created, "Endpoint down");
  ASSERT_EQ(created.size(), 5u) << action_output(first);
  for (const std::string& line : created) EXPECT_TRUE(line.starts_with("{\"ID\":\"")) << line;
  std::vector<std::string> refused = lines(action_output(second));
  std::erase(refused, "Endpoint down");
  ASSERT_EQ(refused.size(), 5u) << action_output(second);
  // Secrets go out in a fixed order, and influxdb2-admin-token is second, in the lines and in
  // sent[1].
  EXPECT_NE(refused[1].find("secret influxdb2-admin-token already exists"), std::string::npos);

  auto sent = entries("POST", "/docker/secrets/create");
  // Ten creates: the second run still posts all five and reports each refusal.
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[1]["body"], R"({"Name":"influxdb2-admin-token","Data":"R3LDvMOfZSDigqw="})");
  // The non-ASCII value is sent only inside the Data field and never printed.
  EXPECT_EQ(first.out.find("Grüße"), std::string::npos);
}

// Gotify listens over TLS. Without the test's certificate file, verification fails: no message
// arrives, yet the run still ends with status 0 and prints why nothing was sent.
TEST_F(MaintenanceIntegrationTest, GotifyOverHttpsIsVerified) {
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    SimOptions options = sim_options("", true);
    options.extra_args = {"--tls-listeners", "gotify"};
    // Replacing sim_ starts a fresh simulator for each case.
    sim_ = std::make_unique<SimProcess>(options);
    Environment env = with_gotify();
    if (!trusted) env.erase("SSL_CERT_FILE");
    env.erase("VAULT_CACERT");
    RunResult result = run(
        {"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(gotify_messages().size(), trusted ? 1u : 0u);
    EXPECT_EQ(action_output(result).find("No notification sent: ") != std::string::npos, !trusted)
        << action_output(result);
  }
}

}  // namespace
}  // namespace pctl::testing
