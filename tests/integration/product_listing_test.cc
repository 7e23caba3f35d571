// The listing actions of the real program against the simulator.

#include <algorithm>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

// Listing tests against a fixed fixture. It has endpoints empty (3), zürich (7), down (12) and
// hidden (39), and stacks db (4) and web (21) on zürich, plus web (9) on down.
class ListingIntegrationTest : public ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    // The fixture is a file in the source tree, chosen after the base SetUp.
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/listing.json";
  }
};

// The stack table for all endpoints, for one endpoint by name, for one by id, and for an endpoint
// without stacks.
TEST_F(ListingIntegrationTest, StackTableForAllByNameByIdAndWithoutStacks) {
  struct Case {
    std::string endpoint;
    std::string table;
  };
  // With rows present, the StackID header is right-aligned like the ids. The empty table below
  // keeps it left-aligned, so its header is written out separately.
  const std::string header =
      "|   StackID | Name   | Endpoint   |\n"
      "|-----------|--------|------------|\n";
  const std::string two = header +
                          "|         4 | db     | zürich     |\n"
                          "|        21 | web    | zürich     |\n"
                          "Total stacks: 2\n";
  // " 7 " picks zürich, so spaces around an id are ignored. Stack 9 shows up only under "all",
  // since it sits on the down endpoint.
  const Case cases[] = {
      {"all", header + "|         4 | db     | zürich     |\n"
                       "|         9 | web    | down       |\n"
                       "|        21 | web    | zürich     |\n"
                       "Total stacks: 3\n"},
      {"zürich", two},
      {" 7 ", two},
      {"empty",
       "| StackID   | Name   | Endpoint   |\n"
       "|-----------|--------|------------|\n"
       "Total stacks: 0\n"},
  };
  for (const auto& c : cases) {
    RunResult result = run({"-a", "list_stacks", "-t", "portainer", "-e", c.endpoint});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Whatever endpoint is chosen, each run's output starts with the note about the down endpoint.
    EXPECT_EQ(action_output(result), "Endpoint down\n" + c.table) << c.endpoint;
  }
}

TEST_F(ListingIntegrationTest, UnknownOrFractionalEndpointNamesTheKnownOnes) {
  // An unknown name fails with status 1 and lists every endpoint name, hidden included.
  RunResult unknown = run({"-a", "list_stacks", "-t", "portainer", "-e", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err,
            "No endpoint named \"nope\"; known endpoints: empty, zürich, down, hidden.\n");
  // Only decimal digits make an id: "2.5" and "0x7" are names, and no endpoint bears them.
  for (const char* name : {"2.5", "0x7"}) {
    RunResult not_an_id = run({"-a", "list_containers", "-t", "portainer", "-e", name});
    EXPECT_EQ(not_an_id.exit_code, 1);
    EXPECT_EQ(not_an_id.err, "No endpoint named \"" + std::string(name) +
                                 "\"; known endpoints: empty, zürich, down, hidden.\n");
  }
  // Twenty digits are too large for an id. This gets its own message, "not a whole number nor a
  // name", with the same status 1.
  RunResult too_large =
      run({"-a", "list_containers", "-t", "portainer", "-e", "99999999999999999999"});
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_EQ(too_large.err,
            "Endpoint \"99999999999999999999\" is not a whole number nor a name; known endpoints: "
            "empty, zürich, down, hidden.\n");
}

// The endpoint table lists all four endpoints, hidden included. The snapshot is checked for
// escaping, key order and which endpoints are left out.
TEST_F(ListingIntegrationTest, EndpointTableAndSnapshotJson) {
  RunResult endpoints = run({"-a", "list_endpoints"});
  EXPECT_EQ(action_output(endpoints),
            "Endpoint down\n"
            "|   EndpointId | Name   |\n"
            "|--------------|--------|\n"
            "|            3 | empty  |\n"
            "|            7 | zürich |\n"
            "|           12 | down   |\n"
            "|           39 | hidden |\n");

  RunResult snapshot = run({"-a", "print_all_data"});
  ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
  std::string text = action_output(snapshot);
  // Drops the status lines printed before the JSON document.
  text = text.substr(text.find('{'));
  EXPECT_EQ(text.find("ü"), std::string::npos);  // non-ASCII is escaped
  EXPECT_NE(text.find("\"z\\u00fcrich\": ["), std::string::npos);
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // ordered_json keeps keys in the order they were printed, so this checks the snapshot's
  // top-level order.
  EXPECT_EQ(keys, (std::vector<std::string>{"containers", "stacks", "endpoints", "services",
                                            "endpoints_status", "webhooks"}));
  EXPECT_EQ(json["endpoints"]["by_id"]["7"], "zürich");
  EXPECT_EQ(json["stacks"]["7"]["by_name"]["web"], 21);
  EXPECT_FALSE(json["stacks"].contains("39"));  // a skipped endpoint's stacks are left out
  EXPECT_EQ(json["services"], nlohmann::ordered_json::object());
  EXPECT_EQ(json["containers"]["empty"], nlohmann::ordered_json::array());
  // The down endpoint has no containers entry at all, while the endpoint without stacks gets an
  // empty array.
  EXPECT_FALSE(json["containers"].contains("down"));
  // The document starts with "{" on its own line and indents by two spaces.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"containers\": {\n");
}

// Containers are fetched once per stack, filtered by the percent-encoded compose project label of
// that stack.
TEST_F(ListingIntegrationTest, ContainersOfTheEndpointsStacks) {
  RunResult result = run({"-a", "list_containers", "-t", "portainer", "-e", "zürich"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(action_output(result), "Endpoint down\nGetting containers\ndb-pg-1\nweb-app-1\n");
  // The stacks' lists may go out in any order (several at a time).
  auto journal = requests("portainer");
  // The request is looked up anywhere in the journal, because the per-stack lists may be sent in
  // any order.
  EXPECT_NE(std::find(journal.begin(), journal.end(),
                      "GET /api/endpoints/7/docker/containers/json?all=1&filters=%7B%22label%22%3A%"
                      "20%5B%22com.docker.compose.project%3Dweb%22%5D%7D"),
            journal.end());

  RunResult none = run({"-a", "list_containers", "-t", "portainer", "-e", "empty"});
  // An endpoint without stacks prints an empty line where the names would go.
  EXPECT_EQ(action_output(none), "Endpoint down\nGetting containers\n\n");
}

// A 500, an HTML page and truncated JSON from the list calls each end the run with status 1. Each
// message names the address that was asked.
TEST_F(ListingIntegrationTest, ListsThatAreNotListsStopTheRunNamingTheAddress) {
  sim().add_fault({{"path", "/api/stacks"},
                   {"method", "GET"},
                   {"status", 500},
                   {"body", "{\"message\":\"boom\"}"}});
  RunResult status = run({"-a", "list_endpoints"});
  EXPECT_EQ(status.exit_code, 1);
  // list_endpoints loads the stack list too, so a fault on /api/stacks alone stops it.
  EXPECT_EQ(status.err, "Cannot load the stack list from " + sim().portainer_url() +
                            "/stacks: HTTP status 500\n");
  // Clearing faults keeps each case to its own fault.
  sim().clear_faults();

  sim().add_fault({{"path", "/api/endpoints"},
                   {"method", "GET"},
                   {"status", 200},
                   {"body", "<html>"},
                   {"content_type", "text/html"}});
  RunResult garbage = run({"-a", "list_endpoints"});
  EXPECT_EQ(garbage.exit_code, 1);
  // An address that ends in /api gets no hint about it.
  EXPECT_EQ(garbage.err, "Cannot load the endpoint list from " + sim().portainer_url() +
                             "/endpoints: the answer is a web page, not JSON\n");
  sim().clear_faults();

  sim().add_fault({{"path", "/api/endpoints"}, {"method", "GET"}, {"status", 200}, {"body", "{"}});
  RunResult broken = run({"-a", "list_endpoints"});
  EXPECT_EQ(broken.exit_code, 1);
  // rfind(..., 0) == 0 is a prefix test. The parser's own text after "invalid JSON" is not fixed.
  EXPECT_EQ(broken.err.rfind("Cannot load the endpoint list from " + sim().portainer_url() +
                                 "/endpoints: invalid JSON",
                             0),
            0u)
      << broken.err;
}

// Control characters in server text are printed as '?'. ESC, BEL and the single character U+009B
// each become one '?'.
TEST_F(ListingIntegrationTest, ServerTextCannotDriveTheTerminal) {
  // Names that set the window title, clear the screen and recolour; a reason phrase too.
  const std::string endpoints =
      R"([{"Id": 7, "Name": "z\u001b]0;owned\u0007\u001b[2J", "Status": 2},)"
      R"( {"Id": 8, "Name": "c1\u009b31m", "Status": 2}])";
  const std::string stacks =
      R"([{"Id": 4, "Name": "db\u001b[31m", "EndpointId": 7, "AutoUpdate": null}])";
  sim().add_fault(
      {{"path", "/api/endpoints"}, {"method", "GET"}, {"status", 200}, {"body", endpoints}});
  sim().add_fault({{"path", "/api/stacks"}, {"method", "GET"}, {"status", 200}, {"body", stacks}});

  RunResult table = run({"-a", "list_endpoints"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  // Both endpoints have Status 2. The run prints "Endpoint down" once for each of them, and the
  // Name column widens to fit the replaced text.
  EXPECT_EQ(action_output(table),
            "Endpoint down\n"
            "Endpoint down\n"
            "|   EndpointId | Name            |\n"
            "|--------------|-----------------|\n"
            "|            7 | z?]0;owned??[2J |\n"
            "|            8 | c1?31m          |\n");
  RunResult listing = run({"-a", "list_stacks", "-t", "portainer", "-e", "all"});
  EXPECT_NE(action_output(listing).find("| db?[31m |"), std::string::npos) << listing.out;
  RunResult unknown = run({"-a", "list_stacks", "-t", "portainer", "-e", "nope"});
  EXPECT_EQ(unknown.err, "No endpoint named \"nope\"; known endpoints: z?]0;owned??[2J, c1?31m.\n");
  // No ESC byte may reach either stream, in the table, the stack listing or the error message.
  for (const RunResult* result : {&table, &listing, &unknown}) {
    EXPECT_EQ(result->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result->err.find('\x1b'), std::string::npos);
  }
}

// The fault answers every container list with the same container, so zürich's two stacks print it
// twice. Its leading slash is dropped.
TEST_F(ListingIntegrationTest, ContainerNamesCannotDriveTheTerminal) {
  sim().add_fault({{"path", "/api/endpoints/*/docker/containers/json"},
                   {"method", "GET"},
                   {"status", 200},
                   {"body", R"([{"Names": ["/x\u001b[2J"], "Id": "c", "Image": "i"}])"}});
  RunResult result = run({"-a", "list_containers", "-t", "portainer", "-e", "zürich"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(action_output(result), "Endpoint down\nGetting containers\nx?[2J\nx?[2J\n");
}

// An answer over the cap, JSON nested too deep, and a malformed cap setting are each refused.
TEST_F(ListingIntegrationTest, OversizedOrDeepAnswersFailNamingTheAddress) {
  Environment env = environment();
  env["PORTAINERCTL_MAX_RESPONSE_MB"] = "1";
  sim().add_fault({{"path", "/api/stacks"},
                   {"method", "GET"},
                   {"status", 200},
                   {"body", "[\"" + std::string(2 << 20, 'x') + "\"]"}});
  RunResult big = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(big.exit_code, 1);
  EXPECT_EQ(big.err, "Cannot load the stack list from " + sim().portainer_url() +
                         "/stacks: The answer from " + sim().portainer_url() +
                         "/stacks is larger than 1 MiB (the cap that PORTAINERCTL_MAX_RESPONSE_MB "
                         "sets)\n");
  sim().clear_faults();

  // 100000 nested brackets go far past the 64-level limit. The error from reading the JSON is
  // wrapped in the stack-list message.
  sim().add_fault({{"path", "/api/stacks"},
                   {"method", "GET"},
                   {"status", 200},
                   {"body", std::string(100000, '[') + std::string(100000, ']')}});
  RunResult deep = run({"-a", "list_endpoints"});
  EXPECT_EQ(deep.exit_code, 1);
  EXPECT_EQ(deep.err, "Cannot load the stack list from " + sim().portainer_url() +
                          "/stacks: invalid JSON from " + sim().portainer_url() +
                          "/stacks: nested deeper than 64 levels\n");

  // The cap takes decimal digits only, from 1 to 4096. "0x10" is a usage error with status 2.
  env["PORTAINERCTL_MAX_RESPONSE_MB"] = "0x10";
  RunResult bad_setting = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(bad_setting.exit_code, 2);
  EXPECT_EQ(bad_setting.err,
            "PORTAINERCTL_MAX_RESPONSE_MB must be a whole number of MiB from 1 to 4096, not "
            "\"0x10\".\n");
}

TEST_F(ListingIntegrationTest, RefreshReloadsEverythingAndUnknownActionsAreRefused) {
  // refresh_environment prints only the down-endpoint note.
  RunResult refresh = run({"-a", "refresh_environment", "-e", "zürich"});
  EXPECT_EQ(refresh.exit_code, 0) << refresh.err;
  EXPECT_EQ(action_output(refresh), "Endpoint down\n");
  sim().clear_journal();
  RunResult typo = run({"-a", "list_stack"});
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_EQ(typo.err.rfind("Unknown action \"list_stack\"; the actions are: create_stack, ", 0), 0u)
      << typo.err;
  // The whole message, with the list of actions, takes exactly one line.
  EXPECT_EQ(std::count(typo.err.begin(), typo.err.end(), '\n'), 1);
  EXPECT_TRUE(requests().empty());  // neither Vault nor Portainer
}

}  // namespace
}  // namespace pctl::testing
