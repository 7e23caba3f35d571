// What scripts and cron jobs rely on: --version, --json, --yes and --dry-run.

#include <filesystem>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

class ScriptingIntegrationTest : public ProductTest {};

// The plain --version and the abbreviation --vers, given after other words, must each print the
// version alone and exit 0. VAULT_TOKEN is erased, and standard error stays empty, so any start-up
// step that asks for the token would show up here.
TEST_F(ScriptingIntegrationTest, VersionPrintsBeforeAnythingOfTheStartUp) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--version"}, {"-a", "delete_stack", "--vers"}}) {
    Environment env = environment();
    env.erase("VAULT_TOKEN");  // would be asked for, were the start-up to run
    RunResult result = run(words, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "portainerctl 0.1.62\n");
    EXPECT_EQ(result.err, "");
  }
  // After both runs, no configuration file exists and the simulator saw no request.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_TRUE(requests().empty());
}

class ListingJsonTest : public ProductTest {
 protected:
  // The base SetUp runs first. Then fixture_ is pointed at listing.json for every test of this
  // class.
  void SetUp() override {
    ProductTest::SetUp();
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/listing.json";
  }
};

TEST_F(ListingJsonTest, ListingsAreOneTypedDocumentAloneOnStandardOutput) {
  struct Case {
    std::vector<std::string> words;
    const char* document;
  };
  // Both sides are parsed before they are compared, so the spaces and line breaks in these raw
  // strings don't matter. An endpoint without stacks must still give the document "[]".
  const Case cases[] = {
      {{"-a", "list_stacks", "-t", "portainer", "-e", "all"},
       R"([{"StackID":4,"Name":"db","Endpoint":"zürich"},
           {"StackID":9,"Name":"web","Endpoint":"down"},
           {"StackID":21,"Name":"web","Endpoint":"zürich"}])"},
      {{"-a", "list_stacks", "-t", "portainer", "-e", "empty"}, "[]"},
      {{"-a", "list_endpoints"},
       R"([{"EndpointId":3,"Name":"empty"},{"EndpointId":7,"Name":"zürich"},
           {"EndpointId":12,"Name":"down"},{"EndpointId":39,"Name":"hidden"}])"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("--json");
    RunResult result = run(words);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // One line of JSON, with every non-ASCII character escaped.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    // These two bytes are ü in UTF-8. Since they are absent while the parsed documents still
    // match, zürich must have been written escaped.
    EXPECT_EQ(result.out.find("\xC3\xBC"), std::string::npos) << result.out;
    EXPECT_EQ(Json::parse(result.out), Json::parse(c.document)) << result.out;
    // The version banner goes to standard error, which leaves standard output holding the JSON
    // document alone.
    EXPECT_NE(result.err.find("Running version: "), std::string::npos) << result.err;
  }
}

// The table form of the listing must be the two fixed lines, then exactly the Name values of the
// JSON rows, one per line and in the same order.
TEST_F(ListingJsonTest, ContainerNamesAsObjects) {
  RunResult table = run({"-a", "list_containers", "-t", "portainer", "-e", "zürich"});
  RunResult json = run({"-a", "list_containers", "-t", "portainer", "-e", "zürich", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  Json document = Json::parse(json.out);
  ASSERT_TRUE(document.is_array());
  ASSERT_FALSE(document.empty());
  std::string names;
  for (const auto& row : document) names += row["Name"].get<std::string>() + "\n";
  EXPECT_EQ(action_output(table), "Endpoint down\nGetting containers\n" + names);
}

TEST_F(ScriptingIntegrationTest, YesConfirmsDeletionWithoutATerminal) {
  const std::vector<std::string> words = {"-a", "delete_stack", "-t", "portainer",
                                          "-e", "vm01",         "-s", "nginx"};
  RunResult refused = run(words);  // standard input is not a terminal
  // Exit 2 is the refusal: nothing could confirm the deletion.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("give it with --yes"), std::string::npos) << refused.err;
  // rfind(prefix, 0) == 0 is a starts-with test, so no recorded request may begin with DELETE.
  for (const auto& request : requests()) EXPECT_NE(request.rfind("DELETE", 0), 0u) << request;

  std::vector<std::string> with_yes = words;
  with_yes.push_back("--yes");
  RunResult deleted = run(with_yes);
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_NE(deleted.out.find("Delete stack nginx (id 7) on endpoint vm01: confirmed by --yes\n"),
            std::string::npos)
      << deleted.out;
  int deletions = 0;
  // The same starts-with test counts stack deletions, and exactly one is expected.
  for (const auto& request : requests()) deletions += request.rfind("DELETE /api/stacks/", 0) == 0;
  EXPECT_EQ(deletions, 1);
}

// The reference "1" is tried with each of the three actions. It must fail as a missing stack with
// exit 1, while nginx in the same command is still handled. No request may ever name
// /api/stacks/1.
TEST_F(ScriptingIntegrationTest, AnIdOfAnotherEndpointsStackIsNeverActedOn) {
  // Stack 1 is gitea on m-s; vm01 has no stack with that id or name.
  for (const std::string action : {"delete_stack", "stop_stack", "start_stack"}) {
    RunResult result =
        run({"-a", action, "-t", "portainer", "-e", "vm01", "-s", "1", "nginx", "--yes"});
    // The reference that names no stack there is a failed item.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("Stack not found: 1\n"), std::string::npos) << result.err;
    if (action == "delete_stack") {
      EXPECT_NE(result.out.find("Delete stack 1 (not found), nginx (id 7) on endpoint vm01"),
                std::string::npos)
          << result.out;
    }
    for (const auto& request : requests()) {
      EXPECT_EQ(request.find("/api/stacks/1"), std::string::npos) << action << ": " << request;
    }
  }
}

TEST_F(ScriptingIntegrationTest, EveryStackSkipsStackRecordsWithoutAUsableId) {
  // The fault replaces the GET /api/stacks answer with three records: one without an Id, one whose
  // Id is a string, and one with a numeric Id. Only stack 7 may be stopped, and the run must still
  // exit 0.
  sim().add_fault({{"method", "GET"},
                   {"path", "/api/stacks"},
                   {"status", 200},
                   {"body", R"([{"Name": "noid", "EndpointId": 2},
                                {"Id": "99", "Name": "textid", "EndpointId": 2},
                                {"Id": 7, "Name": "nginx", "EndpointId": 2, "Type": 2}])"}});
  RunResult result = run({"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "all"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Stack nginx : stopped\n"), std::string::npos) << result.out;
  std::vector<std::string> stops;
  for (const auto& request : requests()) {
    if (request.find("/stop") != std::string::npos) stops.push_back(request);
  }
  // The stop request carries the record's own EndpointId, 2.
  EXPECT_EQ(stops, std::vector<std::string>{"POST /api/stacks/7/stop?endpointId=2"});
}

// Both credentials are put in the environment. Each run in the list then gets --dry-run appended.
TEST_F(ScriptingIntegrationTest, DryRunSendsNoChangingRequestAndMasksSecrets) {
  Environment env = environment();
  env["gitea_runner_registration_token"] = "runner-secret-42";
  env["GOTIFY_TOKEN"] = "gotify-app-token";
  const std::vector<std::vector<std::string>> runs = {
      {"-a", "stop_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea"},
      {"-a", "delete_stack", "-t", "portainer", "-e", "vm01", "-s", "all", "--yes"},
      {"-a", "stop_containers", "-t", "portainer", "-e", "vm01", "-s", "all"},
      {"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all"},
      {"-a", "secrets", "-t", "portainer", "-e", "m-s"},
      {"-a", "update_stack", "-t", "portainer", "-e", "m-s", "-s", "all", "-Z"},
  };
  for (const auto& words : runs) {
    std::vector<std::string> dry = words;
    dry.push_back("--dry-run");
    RunResult result = run(dry, env);
    EXPECT_EQ(result.exit_code, 0) << words[1] << result.out << result.err;
    // The leading line break requires DRY RUN to begin a line of its own.
    EXPECT_NE(result.out.find("\nDRY RUN: "), std::string::npos) << words[1] << result.out;
    // The stand-in answers are each route's success: the lines read as accepted.
    for (const char* failure : {"failed", "Error", "not created", "unexpected answer"}) {
      EXPECT_EQ(result.out.find(failure), std::string::npos) << words[1] << result.out;
    }
    // The runner token must be absent both as text and in its base64 form.
    EXPECT_EQ(result.out.find("runner-secret-42"), std::string::npos);
    EXPECT_EQ(result.out.find("cnVubmVyLXNlY3JldC00Mg"), std::string::npos);  // its base64
  }
  // After every dry run in the list, each entry in the simulator's journal must be a GET.
  for (const auto& entry : sim().journal()) {
    EXPECT_EQ(entry["method"], "GET") << entry["path"];
  }
  // One more dry run checks the secret-creation line word for word: its Data field shows eight
  // asterisks in place of the encoded value.
  RunResult secrets = run({"-a", "secrets", "-t", "portainer", "-e", "m-s", "--dry-run"}, env);
  EXPECT_NE(
      secrets.out.find("DRY RUN: POST /api/endpoints/1/docker/secrets/create "
                       "{\"Name\":\"gitea_runner_registration_token\",\"Data\":\"********\"}\n"),
      std::string::npos)
      << secrets.out;
}

}  // namespace
}  // namespace pctl::testing
