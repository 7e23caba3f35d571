// What a deletion deletes and what confirms it: only an Enter typed at the terminal once the
// question shows, exactly the stacks it names, each once; and references to endpoints and stacks
// by one rule in every action.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

class DeletionIntegrationTest : public ProductTest {
 protected:
  std::unique_ptr<PtyChild> start_in_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : environment()) env.emplace(name, value);
    return std::make_unique<PtyChild>(argv, 30, 100, env);
  }

  /// The DELETE requests the simulator has seen, as "METHOD path".
  std::vector<std::string> deletions() {
    std::vector<std::string> found;
    for (const std::string& line : requests("portainer")) {
      if (line.rfind("DELETE ", 0) == 0) found.push_back(line);
    }
    return found;
  }

  /// Sends |method| |path| (below /api) to the simulated Portainer as another client would.
  int portainer_request(const std::string& method, const std::string& path,
                        const std::string& body = "") {
    const std::string& url = sim().portainer_url();
    httplib::Client client(url.substr(0, url.size() - std::string("/api").size()));
    httplib::Headers headers{{"X-API-Key", "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE="}};
    httplib::Result result = method == "POST"
                                 ? client.Post("/api" + path, headers, body, "application/json")
                                 : client.Delete("/api" + path, headers);
    return result ? result->status : -1;
  }

  /// The names of the stacks of the endpoint |endpoint| that the simulator holds.
  std::vector<std::string> stack_names(int endpoint) {
    std::vector<std::string> names;
    const std::string& url = sim().portainer_url();
    httplib::Client client(url.substr(0, url.size() - std::string("/api").size()));
    httplib::Result result = client.Get(
        "/api/stacks", {{"X-API-Key", "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE="}});
    if (!result) return names;
    for (const Json& stack : Json::parse(result->body)) {
      if (stack["EndpointId"] == endpoint) names.push_back(stack["Name"]);
    }
    return names;
  }
};

// An Enter meant for another question, typed before the deletion's question shows, never answers
// it: typed during the inventory load (the terminal holds it), twice in the stack dialog or at the
// endpoint prompt (the program kept the second for the next reader). The deletion waits, sends
// nothing, and a fresh Enter confirms it.
TEST_F(DeletionIntegrationTest, KeysTypedAheadNeverAnswerTheDeletion) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string wait_for;  // then the keys are typed
    std::string keys;
    std::string question;
  };
  const std::vector<std::string> site{"-a", "delete_stack", "-t", "portainer"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = site;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const Case cases[] = {
      {"Enter during the load", with({"-e", "vm01", "-s", "nginx"}), "Connected to Vault", "\r",
       "Delete stack nginx (id 7) on endpoint vm01. Press ENTER to continue..."},
      {"a second Enter in the stack dialog", with({"-e", "vm01"}), "Choose one or more services:",
       "j \r\r", "Delete stack immich (id 8) on endpoint vm01. Press ENTER to continue..."},
      {"a second Enter at the endpoint prompt", with({"-s", "nginx"}), " >> Endpoint ID",
       "vm01\r\r", "Delete stack nginx (id 7) on endpoint vm01. Press ENTER to continue..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim().reset();
    std::remove(config_path().c_str());
    // The load waits long enough for an Enter to arrive while it runs.
    sim().add_fault({{"listener", "portainer"},
                     {"method", "GET"},
                     {"path", "/api/endpoints"},
                     {"delay_ms", 1000},
                     {"times", 1}});
    auto child = start_in_terminal(c.words);
    ASSERT_TRUE(child->wait_for(c.wait_for)) << child->output();
    child->type(c.keys);
    ASSERT_TRUE(child->wait_for(c.question)) << child->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(deletions(), std::vector<std::string>{}) << child->output();
    child->type("\r");
    EXPECT_EQ(child->wait_exit(), 0) << child->output();
    EXPECT_EQ(deletions().size(), 1u) << child->output();
  }
}

// Without a terminal there is nobody to confirm: whatever standard input holds, the deletion is
// refused without --yes, as any missing value is, and nothing is deleted.
TEST_F(DeletionIntegrationTest, WithoutATerminalOnlyYesConfirms) {
  const std::vector<std::string> words = {"-a", "delete_stack", "-t", "portainer",
                                          "-e", "vm01",         "-s", "nginx"};
  for (const std::optional<std::string>& input :
       {std::optional<std::string>(), std::optional<std::string>("\n"),
        std::optional<std::string>("yes\n\n")}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    RunResult refused = run(words, environment(), input);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err,
              "The confirmation of the deletion is missing: give it with --yes (standard input "
              "is not a terminal to ask for it).\n");
    EXPECT_EQ(refused.out.find("Press ENTER"), std::string::npos) << refused.out;
    EXPECT_EQ(deletions(), std::vector<std::string>{});
  }
}

// The deletion deletes what its question named: a stack created while it waited survives, and one
// deleted meanwhile gets its line instead of a second request.
TEST_F(DeletionIntegrationTest, DeletesExactlyTheStacksItsQuestionNamed) {
  auto child =
      start_in_terminal({"-a", "delete_stack", "-t", "portainer", "-e", "vm01", "-s", "all"});
  ASSERT_TRUE(
      child->wait_for("Delete stack all: pihole (id 6), nginx (id 7), immich (id 8), "
                      "uptime-kuma (id 9) on endpoint vm01. Press ENTER to continue..."))
      << child->output();
  const std::string late = R"({"Name": "late", "StackFileContent": "services:\n  web:\n    )"
                           R"(image: nginx:1\n"})";
  ASSERT_EQ(portainer_request("POST", "/stacks/create/standalone/string?endpointId=2", late), 200);
  ASSERT_EQ(portainer_request("DELETE", "/stacks/9?endpointId=2"), 204);
  sim().clear_journal();
  child->type("\r");
  EXPECT_TRUE(
      child->wait_for("Stack uptime-kuma (id 9) is no longer on endpoint vm01: nothing to delete."))
      << child->output();
  EXPECT_EQ(child->wait_exit(), 0) << child->output();
  std::vector<std::string> sent = deletions();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent,
            (std::vector<std::string>{"DELETE /api/stacks/6?endpointId=2&removeVolumes=true",
                                      "DELETE /api/stacks/7?endpointId=2&removeVolumes=true",
                                      "DELETE /api/stacks/8?endpointId=2&removeVolumes=true"}));
  EXPECT_EQ(stack_names(2), std::vector<std::string>{"late"});
}

class ReferenceIntegrationTest : public ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/references.json";
  }
};

// Decimal digits are an id, in every action; where no endpoint or stack has that id, the one so
// named is meant. The endpoint "12" has the id 3; its stack "40" has the id 7 (the id 40 is a
// stack of vm01). A stack named twice, by name and by id, is acted on once.
TEST_F(ReferenceIntegrationTest, DigitsAreAnIdElseTheNameSoSpelledInEveryAction) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> said;
    std::string request;  // sent exactly once
  };
  const Case cases[] = {
      {{"-a", "update_status", "-e", "12", "-s", "6", "pihole", "6"},
       {"Stack pihole on 12 image status: "},
       "GET /api/stacks/6/images_status?refresh=true"},
      {{"-a", "update_status", "-e", "12", "-s", "40"},
       {"Stack 40 on 12 image status: "},
       "GET /api/stacks/7/images_status?refresh=true"},
      {{"-a", "stop_containers", "-e", "12", "-s", "6", "pihole"},
       {"Stopping containers on 12\n"},
       "POST /api/endpoints/3/docker/containers/pihole-dns-1/stop"},
      {{"-a", "start_containers", "-e", "12", "-s", "7"},
       {"Starting containers\n"},
       "POST /api/endpoints/3/docker/containers/40-app-1/start"},
      {{"-a", "stop_stack", "-e", "12", "-s", "6", "6", "pihole"},
       {"Stack pihole : stopped\n"},
       "POST /api/stacks/6/stop?endpointId=3"},
      {{"-a", "start_stack", "-e", "12", "-s", "pihole", "6"},
       {"Stack pihole : "},
       "POST /api/stacks/6/start?endpointId=3"},
      {{"-a", "delete_stack", "-e", "12", "-s", "40", "7", "--yes"},
       {"Delete stack 40 (id 7) on endpoint 12: confirmed by --yes\n"},
       "DELETE /api/stacks/7?endpointId=3&removeVolumes=true"},
      {{"-a", "list_stacks", "-e", "12"}, {"| pihole ", "Total stacks: 2"}, ""},
      {{"-a", "list_containers", "-e", "12"}, {"pihole-dns-1\n"}, ""},
      {{"-a", "update_containers", "-e", "12", "--service-id", "all", "--check"},
       {"pihole-dns-1"},
       ""},
      {{"-a", "update_status", "-e", "vm01", "-s", "40", "web"},
       {"Stack web on vm01 image status: "},
       "GET /api/stacks/40/images_status?refresh=true"},
      {{"-a", "stop_containers", "-e", "vm01", "-s", "40"},
       {"Stopping containers on vm01\n"},
       "POST /api/endpoints/1/docker/containers/web-app-1/stop"},
      {{"-a", "stop_stack", "-e", "vm01", "-s", "40", "web", "40"},
       {"Stack web : stopped\n"},
       "POST /api/stacks/40/stop?endpointId=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    sim().reset();
    std::vector<std::string> words{"-t", "portainer"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult result = run(words);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("not found"), std::string::npos) << result.out;
    for (const std::string& said : c.said) {
      EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
    }
    if (!c.request.empty()) {
      std::vector<std::string> sent = requests("portainer");
      EXPECT_EQ(std::count(sent.begin(), sent.end(), c.request), 1)
          << ::testing::PrintToString(sent);
    }
  }
}

}  // namespace
}  // namespace pctl::testing
