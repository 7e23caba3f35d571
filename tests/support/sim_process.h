#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace pctl::testing {

/// What a program run left behind.
struct RunResult {
  int exit_code = -1;      // the exit status; -1 when a signal ended the program
  int signal = 0;          // the signal that ended it, 0 when it exited
  bool timed_out = false;  // the deadline passed and the program was killed
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;

/// PATH, HOME, LANG and LC_ALL of the test process (those that are set): a start for the
/// explicit environment run_binary wants.
Environment base_environment();

/// Runs |argv| (argv[0] a path, or a name looked up in the test's PATH) with exactly |env| as
/// its environment, |stdin_text| on standard input (/dev/null when absent), in a process group
/// of its own. Collects standard output and error. When |timeout| passes first, the whole
/// process group is killed and timed_out is set. Throws std::runtime_error when the program
/// cannot be started.
RunResult run_binary(const std::vector<std::string>& argv, const Environment& env,
                     const std::optional<std::string>& stdin_text,
                     std::chrono::milliseconds timeout);

struct SimOptions {
  std::string binary;   // the portainer-sim executable
  std::string fixture;  // the fixture file
  bool https = false;   // serve all three listeners over HTTPS with shared_test_certificates()
  std::vector<std::string> extra_args;
  std::chrono::milliseconds ready_timeout{20000};
};

/// A portainer-sim process on free loopback ports, for integration tests: started in the
/// constructor (which returns once the simulator printed "ready"), stopped with SIGTERM in the
/// destructor. The control API calls throw std::runtime_error when the simulator does not answer
/// as expected.
class SimProcess {
 public:
  explicit SimProcess(SimOptions options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  /// PORTAINER_URL value, ".../api".
  const std::string& portainer_url() const { return addresses_.at("portainer"); }
  /// VAULT_ADDR value.
  const std::string& vault_addr() const { return addresses_.at("vault"); }
  /// GOTIFY_URL value, ".../message".
  const std::string& gotify_url() const { return addresses_.at("gotify"); }
  /// The control API, ".../_sim".
  const std::string& control_url() const { return addresses_.at("control"); }
  /// The authority to trust (SSL_CERT_FILE, VAULT_CACERT) over HTTPS; "" over HTTP.
  std::string ca_cert() const;
  pid_t pid() const { return pid_; }

  /// PORTAINER_URL, VAULT_ADDR, GOTIFY_URL and, over HTTPS, SSL_CERT_FILE and VAULT_CACERT.
  Environment environment() const;

  /// Journal entries, all or one listener's ("portainer", "vault", "gotify").
  nlohmann::json journal(const std::string& listener = "") const;
  void clear_journal();
  /// Adds a fault (see sim/README.md); returns its id.
  int add_fault(const nlohmann::json& definition);
  void clear_faults();
  /// Back to the fixture's state; clears journal, faults and counts.
  void reset();
  nlohmann::json stats() const;
  nlohmann::json state() const;

  /// Sends SIGTERM and waits (bounded); returns the exit status (-1 when it had to be killed).
  int stop();
  /// What the simulator wrote on standard error so far.
  std::string stderr_text() const;

 private:
  nlohmann::json control(const std::string& method, const std::string& path,
                         const std::string& body, int expected_status) const;

  SimOptions options_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string stderr_path_;
  std::map<std::string, std::string> addresses_;
  std::optional<int> exit_status_;
};

}  // namespace pctl::testing
