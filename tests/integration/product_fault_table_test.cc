// The fault table: every action of the real program run against the simulator while one of the
// requests it makes fails in each way a network or server can fail. Every cell must end with a
// line naming what failed, the documented exit status, no crash, no hang, and the configuration
// file byte for byte as it was. A second table runs the actions that open dialogs in a
// pseudo-terminal, with the request before or after a dialog failing, and checks that the
// terminal is given back as it was.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "product_fixture.h"
#include "support/pty_child.h"
#include "support/test_certs.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

enum class Fault {
  kRefused,
  kDropped,
  kStalled,
  kCutShort,
  kServerError,
  kBadGateway,
  kInvalidJson,
  kObjectForList,
  kStringForNumber,
  kUntrustedCertificate,
  kInterrupted,  // the answer is slow and the user interrupts the run while it waits
};

struct FaultKind {
  Fault fault;
  const char* name;
};

constexpr FaultKind kFaults[] = {
    {Fault::kRefused, "connection refused"},
    {Fault::kDropped, "dropped before the answer"},
    {Fault::kStalled, "stalls past the time-out"},
    {Fault::kCutShort, "body cut short"},
    {Fault::kServerError, "500 with a JSON error"},
    {Fault::kBadGateway, "502 with an empty body"},
    {Fault::kInvalidJson, "200 with invalid JSON"},
    {Fault::kObjectForList, "200 with an object for a list"},
    {Fault::kStringForNumber, "200 with strings for numbers"},
    {Fault::kUntrustedCertificate, "untrusted certificate"},
};

constexpr FaultKind kInterruption = {Fault::kInterrupted, "interrupted while it waits"};

/// The status line of any container whose image status failed: its name, then "?" or the error.
constexpr const char* kAnyContainerStatusLine = "[a-z][a-z0-9_-]* +(\\?|Error)";

/// One action and the request of it that fails.
struct ActionRow {
  const char* name;
  std::vector<std::string> args;
  const char* listener;  // "portainer", "vault" or "gotify"
  const char* method;
  const char* path;   // the simulator's pattern for the failing request
  std::string named;  // a pattern for what the line about the failure names (path or item)
  int exit_status;    // of a run whose request failed (the item it was for could not be done)
  std::map<std::string, std::string> env = {};
  const char* input = "";
  std::set<Fault> accepted = {};  // answers this request takes as good ones: exit 0, no line
  std::set<Fault> quiet = {};     // failures the action lets pass without a line (exit 0)
  // Failures that are named but leave what was asked done: the line, exit 0 (a status left
  // unknown; a stall, once, of the inventory's load, which the action's own requests make up for).
  std::set<Fault> named_only = {};
};

const std::vector<ActionRow>& action_rows() {
  using F = Fault;
  const std::set<Fault> bodies = {F::kInvalidJson, F::kObjectForList, F::kStringForNumber};
  // A container list that could not be had names the request and why, whatever the failure.
  const char* const container_list_failed =
      "failed to get containers from /endpoints/2/|could not be listed: GET [^ ]*/endpoints/2/";
  static const std::vector<ActionRow> rows = {
      {"token lookup",
       {"-a", "list_endpoints"},
       "vault",
       "GET",
       "/v1/auth/token/lookup-self",
       "Vault",
       1,
       {},
       "",
       bodies},
      {"key read", {"-a", "list_endpoints"}, "vault", "GET", "/v1/secret/data/**", "Vault", 1},
      {"list_endpoints",
       {"-a", "list_endpoints"},
       "portainer",
       "GET",
       "/api/endpoints",
       "/api/endpoints",
       1,
       {},
       "",
       {F::kStringForNumber}},
      {"list_stacks",
       {"-a", "list_stacks", "-e", "vm01"},
       "portainer",
       "GET",
       "/api/stacks",
       "/api/stacks",
       1,
       {},
       "",
       {F::kStringForNumber}},
      {"list_containers",
       {"-a", "list_containers", "-e", "vm01"},
       "portainer",
       "GET",
       "/api/endpoints/2/docker/containers/json",
       container_list_failed,
       1,
       {},
       "",
       {F::kStringForNumber},
       {},
       {F::kStalled}},
      // The inventory without an endpoint's containers is no whole inventory.
      {"print_all_data",
       {"-a", "print_all_data"},
       "portainer",
       "GET",
       "/api/endpoints/*/docker/containers/json",
       "failed to get containers from /endpoints/|could not be listed: GET ",
       1,
       {},
       "",
       {F::kStringForNumber}},
      {"refresh_environment",
       {"-a", "refresh_environment", "-e", "vm01"},
       "portainer",
       "GET",
       "/api/endpoints/2/docker/containers/json",
       container_list_failed,
       1,
       {},
       "",
       {F::kStringForNumber},
       {},
       {F::kStalled}},
      {"create_stack",
       {"-a", "create_stack", "-e", "vm01", "-s", "linkding", "-w", "compose", "-m", "upload"},
       "portainer",
       "POST",
       "/api/stacks/create/standalone/file",
       "linkding",
       1,
       {},
       "",
       {},
       bodies},
      {"start_stack",
       {"-a", "start_stack", "-e", "m-s", "-s", "gitea"},
       "portainer",
       "POST",
       "/api/stacks/*/start",
       "Stack gitea : ",
       1,
       {},
       "",
       {F::kObjectForList}},
      {"stop_stack",
       {"-a", "stop_stack", "-e", "m-s", "-s", "gitea"},
       "portainer",
       "POST",
       "/api/stacks/*/stop",
       "Stack gitea : ",
       1,
       {},
       "",
       {F::kObjectForList}},
      {"delete_stack",
       {"-a", "delete_stack", "-e", "vm01", "-s", "nginx", "--yes"},
       "portainer",
       "DELETE",
       "/api/stacks/*",
       "Error deleting stack: ",
       1,
       {},
       "\n",
       bodies},
      // A 2xx answer to a webhook is a redeploy taken, whatever its body.
      {"update_stack",
       {"-a", "update_stack", "-e", "vm01", "-s", "all", "-Z"},
       "portainer",
       "POST",
       "/api/stacks/webhooks/*",
       "[a-z-]+: redeploy failed: ",
       1,
       {},
       "",
       bodies},
      // Portainer's 500 leaves the stack's status unknown, which is no failure without --check.
      {"update_status",
       {"-a", "update_status", "-e", "m-s", "-s", "gitea"},
       "portainer",
       "GET",
       "/api/stacks/*/images_status",
       "Stack gitea on m-s image status: ",
       1,
       {},
       "",
       {},
       {},
       {F::kServerError}},
      // The answers of the refresh requests are not used; a refresh that got none is named.
      {"refresh_status",
       {"-a", "refresh_status"},
       "portainer",
       "GET",
       "/api/stacks/*/images_status",
       "Stack [a-z]+: no answer to the refresh: ",
       1,
       {},
       "",
       {},
       {F::kServerError, F::kBadGateway, F::kInvalidJson, F::kObjectForList, F::kStringForNumber}},
      // A container command that got no answer, or an error status, is named with why.
      {"stop_containers",
       {"-a", "stop_containers", "-e", "vm01", "-s", "nginx"},
       "portainer",
       "POST",
       "/api/endpoints/*/docker/containers/*/stop",
       "nginx-proxy-1: (no answer to stop|not stopped): ",
       1,
       {},
       "",
       bodies},
      {"start_containers",
       {"-a", "start_containers", "-e", "vm01", "-s", "nginx"},
       "portainer",
       "POST",
       "/api/endpoints/*/docker/containers/*/start",
       "nginx-proxy-1: (no answer to start|not started): ",
       1,
       {},
       "",
       bodies},
      // Portainer answers 500 for an image whose registry fails: the status is shown as "?".
      // The image statuses go out several at a time: a fault used once meets whichever arrives
      // first, and the line of that container names it.
      {"update_containers",
       {"-a", "update_containers", "-e", "vm01", "--service-id", "all"},
       "portainer",
       "GET",
       "/api/docker/*/containers/*/image_status",
       kAnyContainerStatusLine,
       1,
       {},
       "",
       {},
       {F::kServerError}},
      {"gotify message",
       {"-a", "update_containers", "-e", "vm01", "--service-id", "all"},
       "gotify",
       "POST",
       "/message",
       "No notification sent: ",
       0,
       {},
       "",
       bodies},
      {"update_service",
       {"-a", "update_service", "-e", "m-s", "--service-id", "all"},
       "portainer",
       "GET",
       "/api/endpoints/*/docker/services",
       "services of endpoint m-s could not be listed",
       1,
       {},
       "",
       {F::kStringForNumber}},
      // Docker's 2xx answer to a secret is printed as it comes; an error status is a failure.
      {"secrets",
       {"-a", "secrets", "-e", "m-s"},
       "portainer",
       "POST",
       "/api/endpoints/*/docker/secrets/create",
       "wordpress_db_password",
       1,
       {{"wordpress_db_password", "fault-table-value"}},
       "",
       {F::kInvalidJson, F::kObjectForList, F::kStringForNumber}},
  };
  return rows;
}

/// A loopback port on which nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

/// The address |url| with its port replaced by |port|.
std::string with_port(const std::string& url, int port) {
  return std::regex_replace(url, std::regex(":[0-9]+"), ":" + std::to_string(port),
                            std::regex_constants::format_first_only);
}

class FaultTableTest : public ProductTest {
 protected:
  static constexpr int kTimeoutSeconds = 1;

  /// The simulator's fault for |kind| on the request of |row|; null for the faults made by
  /// the environment (refused, untrusted).
  static Json fault_definition(const ActionRow& row, Fault kind) {
    Json fault = {{"listener", row.listener}, {"method", row.method}, {"path", row.path}};
    switch (kind) {
      case Fault::kDropped:
        fault["drop"] = true;
        return fault;
      case Fault::kInterrupted:
        fault["delay_ms"] = 20000;
        return fault;
      case Fault::kStalled:
        // Just past the time-out every request keeps under PORTAINERCTL_MAX_TIMEOUT; once, so
        // an action that goes on after the first failure is not held up by every later one.
        fault["delay_ms"] = kTimeoutSeconds * 1000 + 1500;
        fault["times"] = 1;
        return fault;
      case Fault::kCutShort:
        fault["status"] = 200;
        fault["body"] = R"([{"Id": 1, "Name": "m-s", "Status": 1}, {"Id": 2, "Name": "vm01")";
        fault["body"] = fault["body"].get<std::string>() + std::string(64, ' ') + "]";
        fault["cut_after_bytes"] = 30;
        return fault;
      case Fault::kServerError:
        fault["status"] = 500;
        fault["body"] = R"({"message":"fault table says no","details":"injected"})";
        return fault;
      case Fault::kBadGateway:
        fault["status"] = 502;
        fault["body"] = "";
        return fault;
      case Fault::kInvalidJson:
        fault["status"] = 200;
        fault["body"] = R"({"Id": 1, "Name": )";
        return fault;
      case Fault::kObjectForList:
        fault["status"] = 200;
        fault["body"] = R"({"Id": 1, "Name": "m-s", "Status": 1})";
        return fault;
      case Fault::kStringForNumber:
        fault["status"] = 200;
        fault["body"] = R"([{"Id": "1", "Name": "m-s", "Status": "1", "EndpointId": "1"}])";
        return fault;
      default:
        return nullptr;
    }
  }

  Environment cell_environment(const ActionRow& row, Fault kind, SimProcess& https) {
    Environment env = environment();
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    // Every request, whatever its own time-out (Vault 10 s, Gotify 30 s, Portainer up to 240 s),
    // gives up as soon as --timeout would.
    env["PORTAINERCTL_MAX_TIMEOUT"] = std::to_string(kTimeoutSeconds);
    for (const auto& [name, value] : row.env) env[name] = value;
    if (std::string(row.name) == "create_stack") {
      env["PORTAINER_GIT_URL"] = compose_repository();
      env["PORTAINER_REPOSITORY_URL"] = "https://git.test/home/docker-compose.git";
      env["PORTAINER_REPOSITORY_USERNAME"] = "bot";
      env["PORTAINER_REPOSITORY_PASSWORD"] = "fault-table-repository-password";
    }
    const std::map<std::string, std::string> variable = {
        {"portainer", "PORTAINER_URL"}, {"vault", "VAULT_ADDR"}, {"gotify", "GOTIFY_URL"}};
    if (kind == Fault::kRefused) {
      env[variable.at(row.listener)] = with_port(env[variable.at(row.listener)], closed_port());
    }
    if (kind == Fault::kUntrustedCertificate) {
      static TestCertificates stranger;
      for (const auto& [name, value] : https.environment()) env[name] = value;
      // Only the listener of the row is served by a certificate this run does not trust.
      if (std::string(row.listener) == "vault") {
        env["VAULT_CACERT"] = stranger.ca_cert;
      } else {
        env["SSL_CERT_FILE"] = stranger.ca_cert;
      }
    }
    return env;
  }

  /// A bare compose repository for create_stack, made once per test.
  const std::string& compose_repository() {
    if (!bare_.empty()) return bare_;
    const std::string work = dir_ + "/work";
    bare_ = dir_ + "/docker-compose.git";
    std::filesystem::copy(PCTL_SOURCE_DIR "/demo/compose-repository", work,
                          std::filesystem::copy_options::recursive);
    const std::vector<std::vector<std::string>> steps = {
        {"git", "-C", work, "init", "-q", "-b", "main"},
        {"git", "-C", work, "add", "-A"},
        {"git", "-C", work, "-c", "user.name=t", "-c", "user.email=t@t", "-c",
         "commit.gpgsign=false", "commit", "-q", "-m", "compose"},
        {"git", "clone", "-q", "--bare", work, bare_}};
    for (const auto& argv : steps) {
      EXPECT_EQ(
          run_binary(argv, base_environment(), std::nullopt, std::chrono::seconds(30)).exit_code,
          0);
    }
    return bare_;
  }

  static std::vector<std::string> cell_args(const std::vector<std::string>& action_args) {
    std::vector<std::string> args = action_args;
    args.insert(args.end(), {"-t", "portainer", "--timeout", std::to_string(kTimeoutSeconds)});
    return args;
  }

  /// Waits until a request whose path matches |pattern| (the simulator's form, with * for one
  /// segment) is waiting for its answer; false when none does within a few seconds.
  bool wait_until_in_progress(const std::string& pattern) {
    std::regex path(std::regex_replace(pattern, std::regex(R"(\*)"), "[^/]*"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : sim().journal("portainer")) {
        if (entry["outcome"] == "in_progress" &&
            std::regex_match(entry["decoded_path"].get<std::string>(), path)) {
          return true;
        }
      }
      std::this_thread::yield();
    }
    return false;
  }

  std::string bare_;
};

/// What a cell must end with: the exit status, and a text that the line about the failure holds
/// (empty: no such line is due).
struct Expectation {
  int exit_status;
  std::string named;
};

/// True when one line of |output| names |what| (a pattern) and shows how |kind| failed.
bool names_failure(const std::string& output, const std::string& what, Fault kind) {
  static const std::map<Fault, std::vector<std::string>> kEvidence = {
      {Fault::kRefused, {"connect"}},
      {Fault::kDropped, {"Empty reply"}},
      {Fault::kStalled, {"Timed out", "time-out"}},
      {Fault::kCutShort, {"transfer closed"}},
      {Fault::kServerError, {"500", "fault table says no"}},
      {Fault::kBadGateway, {"502", "no answer", "unexpected answer"}},
      {Fault::kInvalidJson, {"JSON", "{\"Id\": 1, \"Name\":"}},
      {Fault::kObjectForList,
       {"not a list", "unexpected", "holds no", "no image status", "\"Name\""}},
      {Fault::kStringForNumber, {"unexpected", "holds no", "no image status", "\"Id\""}},
      {Fault::kUntrustedCertificate, {"certificate"}},
  };
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, std::regex(what))) continue;
    for (const std::string& evidence : kEvidence.at(kind)) {
      if (line.find(evidence) != std::string::npos) return true;
    }
  }
  return false;
}

int failure_count() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

Expectation expectation(const ActionRow& row, Fault kind) {
  const std::string listener = row.listener;
  if (kind == Fault::kRefused || kind == Fault::kUntrustedCertificate) {
    if (listener == "vault") return {1, "Vault at "};
    if (listener == "gotify") return {0, "No notification sent: "};
    return {1, "/api/endpoints"};  // the first request to Portainer fails
  }
  if (row.accepted.count(kind) != 0 || row.quiet.count(kind) != 0) return {0, ""};
  if (row.named_only.count(kind) != 0) return {0, row.named};
  return {row.exit_status, row.named};
}

/// The action rows run in a few shares side by side (row i in share i % kShares): the whole table
/// takes half a minute one row after another.
constexpr int kShares = 6;

class FaultTableShareTest : public FaultTableTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Shares, FaultTableShareTest, ::testing::Range(0, kShares));

TEST_P(FaultTableShareTest, EveryActionEndsCleanlyUnderEveryFault) {
  SimProcess https(sim_options("", true));
  // A run keeps the values it was given in the configuration file. Each row's reference is the
  // file its run leaves without a fault; whether the last line ends with a line break depends on
  // how far the run got, nothing else may differ.
  auto lines_of = [](std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };

  int tried = 0;
  int failed = 0;
  const std::vector<ActionRow>& rows = action_rows();
  for (std::size_t index = GetParam(); index < rows.size(); index += kShares) {
    const ActionRow& row = rows[index];
    sim().reset();
    const Environment clean = cell_environment(row, Fault::kDropped, https);
    RunResult reference = run(cell_args(row.args), clean, row.input);
    ASSERT_EQ(reference.exit_code, 0) << row.name << ": " << reference.out << reference.err;
    const std::string config_text = read(config_path());
    const std::string config = lines_of(config_text);
    for (const FaultKind& kind : kFaults) {
      if (kind.fault == Fault::kUntrustedCertificate && std::string(row.listener) == "gotify") {
        continue;  // Gotify and Portainer share SSL_CERT_FILE
      }
      SCOPED_TRACE(std::string(row.name) + " / " + kind.name);
      const int failures_before = failure_count();
      sim().reset();
      https.reset();
      write(config_path(), config_text);
      Json fault = fault_definition(row, kind.fault);
      if (!fault.is_null()) sim().add_fault(fault);
      ++tried;
      RunResult result =
          run(cell_args(row.args), cell_environment(row, kind.fault, https), row.input);
      const std::string output = result.out + result.err;
      const Expectation expected = expectation(row, kind.fault);
      EXPECT_EQ(result.signal, 0) << output;
      EXPECT_EQ(result.exit_code, expected.exit_status) << output;
      if (!expected.named.empty()) {
        EXPECT_TRUE(names_failure(output, expected.named, kind.fault))
            << "no line names " << expected.named << " and the failure:\n"
            << output;
      }
      EXPECT_EQ(lines_of(read(config_path())), config);
      // A hidden cursor is shown again before the end.
      EXPECT_GE(output.rfind("\x1b[?25h") + 1, output.rfind("\x1b[?25l") + 1) << output;
      if (failure_count() != failures_before) ++failed;
    }
  }
  std::cout << "fault table, share " << GetParam() << ": " << tried - failed << " of " << tried
            << " cells handled\n";
}

/// One step at a dialog: the text that shows it is up, and the keys typed then.
struct DialogStep {
  const char* shows;
  const char* keys;
};

/// An action that opens dialogs, and the request before or after one of them that fails.
struct DialogRow {
  const char* name;
  std::vector<std::string> args;
  std::vector<DialogStep> steps;  // the dialogs shown before the failing request
  const char* method;
  const char* path;
  std::string named;
  int exit_status;
  std::vector<Fault> faults = {Fault::kDropped, Fault::kStalled, Fault::kServerError,
                               Fault::kInterrupted};
};

const std::vector<DialogRow>& dialog_rows() {
  static const std::vector<DialogRow> rows = {
      {"restart_service: services after the stack dialog",
       {"-a", "restart_service", "-e", "m-s"},
       {{"Choose a service:", "\r"}},  // authentik, the first stack by name
       "GET",
       "/api/endpoints/*/docker/services",
       "The services of endpoint m-s could not be listed: ",
       1},
      {"restart_service: force update after the service dialog",
       {"-a", "restart_service", "-e", "m-s"},
       {{"Choose a service:", "\r"}, {"authentik_server", "\r"}},
       "PUT",
       "/api/endpoints/*/forceupdateservice",
       "Service [a-z0-9]+ : not restarted: ",
       1},
      {"update_service: services before the dialog",
       {"-a", "update_service", "-e", "m-s"},
       {},
       "GET",
       "/api/endpoints/*/docker/services",
       "The services of endpoint m-s could not be listed: ",
       1},
      {"update_service: force update after the dialog",
       {"-a", "update_service", "-e", "m-s"},
       {{"[Select ALL]", "j \r"}},  // every service, updated
       "PUT",
       "/api/endpoints/*/forceupdateservice",
       " not updated: ",
       1},
      // The endpoint's containers cannot be offered when their list failed.
      {"update_containers: container list before the dialog",
       {"-a", "update_containers", "-e", "vm01"},
       {},
       "GET",
       "/api/endpoints/2/docker/containers/json",
       "failed to get containers from /endpoints/2/",
       1,
       {Fault::kDropped, Fault::kStalled, Fault::kCutShort, Fault::kInterrupted}},
      // Portainer answers 500 for an image whose registry fails: the status is shown as "?".
      {"update_containers: image status after the dialog",
       {"-a", "update_containers", "-e", "vm01"},
       {{"[Check Only]", " j \r"}},  // every container, only checked
       "GET",
       "/api/docker/*/containers/*/image_status",
       kAnyContainerStatusLine,
       1,
       {Fault::kDropped, Fault::kStalled, Fault::kCutShort, Fault::kInterrupted}},
      {"stop_stack: stop after the stack dialog",
       {"-a", "stop_stack", "-e", "vm01"},
       {{"Choose one or more services:", " \r"}},  // every stack
       "POST",
       "/api/stacks/*/stop",
       "Stack [a-z-]+ : ",
       1},
      {"update_stack: webhook after the stack dialog",
       {"-a", "update_stack", "-e", "m-s", "-Z"},
       {{"Select one stack to update", " \r"}},  // every stack
       "POST",
       "/api/stacks/webhooks/*",
       "[a-z-]+: redeploy failed: ",
       1},
  };
  return rows;
}

const char* fault_name(Fault fault) {
  for (const FaultKind& kind : kFaults) {
    if (kind.fault == fault) return kind.name;
  }
  return kInterruption.name;
}

/// True when the last |shown| sequence in |output| comes after the last |hidden| one (or neither
/// shows).
bool ends_shown(const std::string& output, const std::string& hidden, const std::string& shown) {
  return output.rfind(shown) + 1 >= output.rfind(hidden) + 1;
}

TEST_F(FaultTableTest, DialogActionsGiveTheTerminalBackUnderFaults) {
  int tried = 0;
  int failed = 0;
  for (const DialogRow& row : dialog_rows()) {
    for (Fault kind : row.faults) {
      SCOPED_TRACE(std::string(row.name) + " / " + fault_name(kind));
      const int failures_before = failure_count();
      sim().reset();
      ActionRow request{row.name, {}, "portainer", row.method, row.path, row.named, 0};
      sim().add_fault(fault_definition(request, kind));
      ++tried;

      const bool interrupted = kind == Fault::kInterrupted;
      std::map<std::string, std::string> env;
      for (const auto& [name, value] : environment()) env.emplace(name, value);
      // An interrupted request keeps its own time-out, far longer than the wait for it.
      if (!interrupted) env["PORTAINERCTL_MAX_TIMEOUT"] = std::to_string(kTimeoutSeconds);
      // A shell records the terminal settings before and after the program.
      std::vector<std::string> argv{"/bin/sh", "-c",
                                    "stty -g > \"$0/before\"; \"$@\"; status=$?; "
                                    "stty -g > \"$0/after\"; exit $status",
                                    dir_, PCTL_BINARY};
      for (const std::string& arg : cell_args(row.args)) argv.push_back(arg);
      PtyChild child(argv, 30, 120, env);
      for (const DialogStep& step : row.steps) {
        ASSERT_TRUE(child.wait_for(step.shows)) << child.output();
        child.type(step.keys);
      }
      if (interrupted) {
        ASSERT_TRUE(wait_until_in_progress(row.path)) << child.output();
        std::string signal_program = "pkill -INT -P " + std::to_string(child.pid());
        ASSERT_EQ(std::system(signal_program.c_str()), 0);
      }
      EXPECT_EQ(child.wait_exit(), interrupted ? 0 : row.exit_status) << child.output();
      const std::string& output = child.output();
      if (interrupted) {
        EXPECT_NE(output.find("Terminated by user"), std::string::npos) << output;
      } else {
        EXPECT_TRUE(names_failure(output, row.named, kind))
            << "no line names " << row.named << " and the failure:\n"
            << output;
      }
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
      // Raw mode, echo and the rest as they were; the cursor shown, the alternate screen left.
      EXPECT_FALSE(read(dir_ + "/before").empty());
      EXPECT_EQ(read(dir_ + "/before"), read(dir_ + "/after"));
      EXPECT_TRUE(ends_shown(output, "\x1b[?25l", "\x1b[?25h")) << output;
      EXPECT_TRUE(ends_shown(output, "\x1b[?1049h", "\x1b[?1049l")) << output;
      if (failure_count() != failures_before) ++failed;
    }
  }
  std::cout << "dialog fault table: " << tried - failed << " of " << tried << " cells handled\n";
}

}  // namespace
}  // namespace pctl::testing
