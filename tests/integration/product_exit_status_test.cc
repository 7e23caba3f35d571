// What a script sees of a run against the simulator's demo site: the exit status (0 done or
// already so, 1 an item that could not be done, 2 a command line that cannot be used, 3 a check
// that found something outdated), which stream carries the line about each item, and that
// nothing is contacted or written for a command line that is refused.

#include <filesystem>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

// Adds two helpers to the product fixture: an environment that lets a run send Gotify
// notifications, and a count of the messages the simulator's Gotify has received.
class ExitStatusTest : public ProductTest {
 protected:
  // Copies the fixture's environment and adds GOTIFY_TOKEN. Only runs given this environment carry
  // the token, so other tests run without notifications.
  Environment with_gotify() {
    Environment env = environment();
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    return env;
  }
  // Counts the entries under "gotify_messages" in the simulator's state, which is read fresh on
  // each call.
  std::size_t gotify_message_count() { return sim().state()["gotify_messages"].size(); }
};

/// A 500 of Portainer's kind, with the server's message.
Json server_refusal(const std::string& method, const std::string& path) {
  // Builds a simulator fault that answers any request matching |method| and the |path| pattern
  // with 500. The body's "boom" message is the text the rows below expect to find again in the
  // line about the failed item.
  return {{"method", method},
          {"path", path},
          {"status", 500},
          {"body", R"({"message":"boom","details":"injected"})"}};
}

// Names the stream that must carry a row's item line; the line must also be absent from the other
// stream.
enum class ItemStream { kOut, kErr };

// One run of the table: a command line, faults added before it, the expected exit status, and one
// line of its output together with the stream that must carry it.
struct ExitRow {
  const char* name;
  std::vector<std::string> args;
  std::vector<Json> faults;
  int status;
  std::string line;   // a line the run prints about the item
  ItemStream stream;  // where that line is: standard error for a failed item
};

// Runs every row against the same simulator, which is reset before each row's faults are added.
// Statuses 0 and 1 get extra checks on standard error and on the log.
TEST_F(ExitStatusTest, EachActionEndsWithTheStatusOfWhatBecameOfItsItems) {
  const std::vector<ExitRow> rows = {
      {"missing stack to stop",
       {"-a", "stop_stack", "-e", "vm01", "-s", "nosuch"},
       {},
       1,
       "Stack not found: nosuch",
       ItemStream::kErr},
      {"missing stack to start",
       {"-a", "start_stack", "-e", "vm01", "-s", "nosuch"},
       {},
       1,
       "Stack not found: nosuch",
       ItemStream::kErr},
      {"missing stack to delete",
       {"-a", "delete_stack", "-e", "vm01", "-s", "linkding", "--yes"},
       {},
       1,
       "Stack not found: linkding",
       ItemStream::kErr},
      {"missing stack whose containers to stop",
       {"-a", "stop_containers", "-e", "vm01", "-s", "nosuch"},
       {},
       1,
       "Stack not found: nosuch",
       ItemStream::kErr},
      {"refused start",
       {"-a", "start_stack", "-e", "m-s", "-s", "gitea"},
       {server_refusal("POST", "/api/stacks/*/start")},
       1,
       "Stack gitea : boom",
       ItemStream::kErr},
      {"refused stop",
       {"-a", "stop_stack", "-e", "m-s", "-s", "gitea"},
       {server_refusal("POST", "/api/stacks/*/stop")},
       1,
       "Stack gitea : boom",
       ItemStream::kErr},
      {"refused delete",
       {"-a", "delete_stack", "-e", "vm01", "-s", "nginx", "--yes"},
       {server_refusal("DELETE", "/api/stacks/*")},
       1,
       "Error deleting stack: 500",
       ItemStream::kErr},
      {"refused redeploy",
       {"-a", "update_stack", "-e", "vm01", "-s", "all", "-Z"},
       {server_refusal("POST", "/api/stacks/webhooks/*")},
       1,
       "nginx: redeploy failed: boom",
       ItemStream::kErr},
      {"refused container stop",
       {"-a", "stop_containers", "-e", "vm01", "-s", "nginx"},
       {server_refusal("POST", "/api/endpoints/*/docker/containers/*/stop")},
       1,
       "    > nginx-proxy-1: not stopped: POST /endpoints/2/docker/containers/nginx-proxy-1/stop "
       "answered status 500: boom",
       ItemStream::kErr},
      // Not a terminal: the whole status line of the failed recreate, name and all, goes to
      // standard error.
      {"failed recreate",
       {"-a", "update_containers", "-e", "nas", "--service-id", "all"},
       {server_refusal("POST", "/api/docker/*/containers/*/recreate")},
       1,
       "gitea-server-1         ✖ not recreated: ",
       ItemStream::kErr},
      {"stack already running",
       {"-a", "start_stack", "-e", "m-s", "-s", "gitea"},
       {},
       0,
       "Stack gitea : A stack with the name 'gitea' is already running",
       ItemStream::kOut},
      {"stack already stopped",
       {"-a", "stop_stack", "-e", "rpi5", "-s", "homepage"},
       {},
       0,
       "Stack homepage : Stack is already inactive",
       ItemStream::kOut},
      {"containers already running (Docker's 304)",
       {"-a", "start_containers", "-e", "nas", "-s", "bookstack"},
       {},
       0,
       "    > Starting bookstack-bookstack-1",
       ItemStream::kOut},
      {"stack started",
       {"-a", "start_stack", "-e", "rpi5", "-s", "homepage"},
       {},
       0,
       "Stack homepage : started",
       ItemStream::kOut},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    sim().reset();
    for (const Json& fault : row.faults) sim().add_fault(fault);
    std::vector<std::string> args = row.args;
    // No row names a target; each one gets "-t portainer" appended after its own arguments.
    args.insert(args.end(), {"-t", "portainer"});
    RunResult result = run(args);
    EXPECT_EQ(result.exit_code, row.status) << result.out << result.err;
    // For a kErr row, |carrying| is standard error and |other| is standard output; a kOut row
    // swaps them.
    const std::string& carrying = row.stream == ItemStream::kErr ? result.err : result.out;
    const std::string& other = row.stream == ItemStream::kErr ? result.out : result.err;
    EXPECT_NE(carrying.find(row.line), std::string::npos) << result.out << result.err;
    EXPECT_EQ(other.find(row.line), std::string::npos) << result.out << result.err;
    // An item that was already in the asked state is not a failure, so nothing at all may reach
    // standard error. For example, "already running" must stay on standard output.
    if (row.status == 0) {
      EXPECT_EQ(result.err, "");
    }
    // Every row that ends with 1 must also leave an ERROR line in the log that gives the reason
    // for the status.
    if (row.status == 1) {
      // The log says why the run failed.
      EXPECT_NE(read(log_path()).find(" : ERROR : The run ended with status 1: "),
                std::string::npos)
          << read(log_path());
    }
  }
}

// The journal is cleared first, so the empty-journal check below covers only this run.
TEST_F(ExitStatusTest, AnUnknownActionIsRefusedBeforeAnythingIsContactedOrWritten) {
  sim().clear_journal();
  RunResult result = run({"-a", "list_stackz"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "Unknown action \"list_stackz\"; the actions are: create_stack, delete_stack, "
            "stop_stack, start_stack, restart_service, update_service, update_containers, "
            "list_stacks, update_stack, secrets, print_all_data, list_endpoints, "
            "list_containers, stop_containers, start_containers, refresh_environment, "
            "refresh_status, update_status.\n");
  EXPECT_TRUE(sim().journal().empty());  // neither Vault nor Portainer nor Gotify
  // Neither the configuration file nor the log may exist afterwards, because the action name is
  // refused before either is written.
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// The same check is run three times. It ends with 3 while at least one item is found outdated,
// even if others are unknown. It ends with 1 when every image status fails. It ends with 0 when
// every item is excluded.
TEST_F(ExitStatusTest, CheckIsAFailureOnlyWhenNothingCouldBeToldAtAll) {
  const std::vector<std::string> check = {"-a",  "update_containers", "-t",  "portainer", "-e",
                                          "nas", "--service-id",      "all", "--check"};
  // The demo's mealie image answers 500 (its registry fails); others are outdated.
  RunResult some_unknown = run(check);
  EXPECT_EQ(some_unknown.exit_code, 3) << some_unknown.out << some_unknown.err;

  // Every container's image status now answers 500, so nothing can be told. The fault is not
  // removed before the excluded run below.
  sim().add_fault({{"method", "GET"},
                   {"path", "/api/docker/*/containers/*/image_status"},
                   {"status", 500},
                   {"body", R"({"message":"Unable to get the status of this image"})"}});
  RunResult all_unknown = run(check);
  EXPECT_EQ(all_unknown.exit_code, 1) << all_unknown.out << all_unknown.err;

  // Excluded items are not checked: with all of them excluded there is nothing to fail.
  std::vector<std::string> everything_excluded = check;
  // The pattern "*" excludes every item. The run ends with 0 even though the 500 fault from above
  // is still active, because no image status is requested.
  everything_excluded.insert(everything_excluded.end(), {"-E", "*"});
  RunResult excluded = run(everything_excluded);
  EXPECT_EQ(excluded.exit_code, 0) << excluded.out << excluded.err;
}

// A 200 answer of "updated" for every service's image status means nothing is outdated. The run
// must then send no notification, and the Gotify listener must not even see a request.
TEST_F(ExitStatusTest, ACheckThatFindsNothingOutdatedSendsNoNotification) {
  sim().add_fault({{"method", "GET"},
                   {"path", "/api/docker/*/services/*/image_status"},
                   {"status", 200},
                   {"body", R"({"Status":"updated","Message":""})"}});
  RunResult result = run(
      {"-a", "update_service", "-t", "portainer", "-e", "m-s", "--service-id", "all", "--check"},
      with_gotify());
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(gotify_message_count(), 0u);
  EXPECT_TRUE(sim().journal("gotify").empty());
}

// With --json, the inventory must be the only thing on standard output, so all of it parses as one
// JSON document. Progress lines such as "Connected to Vault" go to standard error.
TEST_F(ExitStatusTest, TheInventoryDocumentIsAloneOnStandardOutputForJq) {
  RunResult alone = run({"-a", "print_all_data", "--json"});
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  const Json document = Json::parse(alone.out);  // the whole of standard output, one document
  EXPECT_TRUE(document.contains("endpoints_status")) << alone.out;
  EXPECT_NE(alone.err.find("Connected to Vault\n"), std::string::npos) << alone.err;

  // Inside the sh -c script, "$0" is PCTL_BINARY. The pipeline's status is jq's, and jq -e fails
  // when endpoints_status is missing, null or false, or when the input does not parse.
  RunResult piped = run_binary(
      {"/bin/sh", "-c", "\"$0\" -a print_all_data --json | jq -e .endpoints_status", PCTL_BINARY},
      environment(), std::nullopt, std::chrono::seconds(30));
  EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
}

TEST_F(ExitStatusTest, AFailedListIsReportedWithTheRequestTheStatusAndTheServersMessage) {
  const std::string api = sim().portainer_url();
  // The fault matches the path alone. The expected message still shows the full request, including
  // its "?all=1" query and the "/api"-prefixed URL from portainer_url. Here "nas" is endpoint 4.
  sim().add_fault(server_refusal("GET", "/api/endpoints/4/docker/containers/json"));
  RunResult containers =
      run({"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all"});
  EXPECT_EQ(containers.exit_code, 1);
  EXPECT_EQ(containers.err, "The containers of endpoint \"nas\" could not be listed: GET " + api +
                                "/endpoints/4/docker/containers/json?all=1 answered status 500: "
                                "boom\n");

  // The reset drops the containers fault, so only the services fault below applies. Here m-s is
  // endpoint 1.
  sim().reset();
  sim().add_fault(server_refusal("GET", "/api/endpoints/1/docker/services"));
  RunResult services =
      run({"-a", "update_service", "-t", "portainer", "-e", "m-s", "--service-id", "all"});
  EXPECT_EQ(services.exit_code, 1);
  EXPECT_EQ(services.err, "The services of endpoint m-s could not be listed: GET " + api +
                              "/endpoints/1/docker/services answered status 500: boom\n");
}

// Vault's token lookup is dropped, so the run fails before any Vault answer. The log must still
// hold "script started" and the run's reason, which is the first line of standard error.
TEST_F(ExitStatusTest, TheLogSaysWhyARunFailedBeforeVaultAnswered) {
  sim().add_fault({{"listener", "vault"}, {"path", "/v1/auth/token/lookup-self"}, {"drop", true}});
  RunResult result = run({"-a", "list_endpoints"});
  EXPECT_EQ(result.exit_code, 1);
  ASSERT_FALSE(result.err.empty());
  // If standard error has no line break, find returns npos and substr keeps the whole text.
  const std::string reason = result.err.substr(0, result.err.find('\n'));
  const std::string log = read(log_path());
  EXPECT_NE(log.find(" : INFO : script started\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" : ERROR : The run ended with status 1: " + reason + "\n"), std::string::npos)
      << log;

  // A configuration file that cannot be written once the command line is accepted.
  sim().clear_faults();
  sim().clear_journal();
  Environment env = environment();
  // The configuration file points under "blocker", which is written as a plain file. Its directory
  // therefore cannot be created, while the log path is unaffected.
  env["PORTAINERCTL_CONFIG"] = dir_ + "/blocker/portainer.conf";
  write(dir_ + "/blocker", "a file where a folder should be");
  RunResult unwritable = run({"-a", "list_endpoints"}, env);
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_NE(read(log_path())
                .find(" : ERROR : The run ended with status 1: Cannot create the "
                      "directory of the configuration file "),
            std::string::npos)
      << read(log_path());
  // An empty journal shows that the configuration file is written before any request is made to
  // Vault, Portainer or Gotify.
  EXPECT_TRUE(sim().journal().empty());  // before anything was contacted
}

}  // namespace
}  // namespace pctl::testing
