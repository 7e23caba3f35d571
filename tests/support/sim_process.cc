/*
 * Starts child programs for end-to-end tests. run_binary() spawns a command with the given
 * environment and optional standard input, drains its output through pipes under a deadline, and
 * reports its exit code, signal or time-out. SimProcess starts the portainer-sim binary with a
 * fixture and waits for it to print its name=address lines and "ready". Tests then drive it over
 * its HTTP control API, and stop() ends it and caches its status. The simulator's standard error
 * goes to a temporary file, so its text can go into error messages.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_certs.h"

extern char** environ;

namespace pctl::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps each pipe end out of any child spawned later, so no stray child holds a write
  // end open and delays the end of stream that a reader waits for.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The pointers point into |texts|, which must outlive the list and stay unchanged; the trailing
// null ends argv or envp.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

/// Waits for |pid| until |deadline|; the status, or nullopt when it still runs.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped to zero so an expired deadline makes poll() return at once; a negative timeout would
  // make poll() wait forever.
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

Environment base_environment() {
  Environment env;
  // Only these variables are copied, so the child sees just them plus whatever the test adds.
  for (const char* name : {"PATH", "HOME", "LANG", "LC_ALL"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

RunResult run_binary(const std::vector<std::string>& argv, const Environment& env,
                     const std::optional<std::string>& stdin_text,
                     std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::invalid_argument("run_binary: empty argv");
  // A program that exits without reading its input must not take the test down with SIGPIPE;
  // the program itself gets the default disposition back (POSIX_SPAWN_SETSIGDEF below).
  std::signal(SIGPIPE, SIG_IGN);
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Pipe in;
  // Without |stdin_text|, the child reads /dev/null and sees end of input at once.
  if (stdin_text) in = make_pipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_text) {
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Process group 0 puts the child in a new group that it leads, so kill(-pid) on time-out also
  // reaches any processes it started. The empty mask and the default dispositions undo what the
  // test process blocked or ignored.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> args = argv;
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> c_args = c_strings(args);
  std::vector<char*> c_vars = c_strings(vars);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, c_args.data(), c_vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes its copies of the child's pipe ends. The read loop ends only when every
  // write end of out and err is closed, and that would never happen while the parent still held
  // one.
  close_fd(out.write);
  close_fd(err.write);
  close_fd(in.read);
  if (spawned != 0) {
    close_fd(out.read);
    close_fd(err.read);
    close_fd(in.write);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }

  RunResult result;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::size_t written = 0;
  // A non-blocking write hands over only what the pipe takes at a time, so a child that writes
  // output without reading its input cannot deadlock the loop. Empty input is closed at once, so
  // the child sees end of input.
  if (in.write >= 0) fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (stdin_text && stdin_text->empty()) close_fd(in.write);
  bool killed = false;
  while (out.read >= 0 || err.read >= 0) {
    std::vector<pollfd> fds;
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (in.write >= 0) fds.push_back({in.write, POLLOUT, 0});
    // After the kill, each poll waits up to a second, so output written before the kill still
    // arrives; an idle poll after the kill ends the loop.
    const int ready = poll(fds.data(), fds.size(), killed ? 1000 : remaining_ms(deadline));
    if (ready == 0) {
      if (killed) break;
      result.timed_out = true;
      kill(-pid, SIGKILL);
      killed = true;
      close_fd(in.write);
      continue;
    }
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in.write) {
        const ssize_t n =
            ::write(in.write, stdin_text->data() + written, stdin_text->size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A failed write (the child closed its input) or a complete one closes the pipe.
        if (n < 0 || written == stdin_text->size()) close_fd(in.write);
        continue;
      }
      char buffer[8192];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      std::string& sink = p.fd == out.read ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        // End of stream or a read error closes that pipe; the loop ends once both output pipes are
        // closed.
        close_fd(p.fd == out.read ? out.read : err.read);
      }
    }
  }
  close_fd(out.read);
  close_fd(err.read);
  close_fd(in.write);
  std::optional<int> status =
      wait_until(pid, killed ? Clock::now() + std::chrono::seconds(5) : deadline);
  if (!status) {
    result.timed_out = true;
    kill(-pid, SIGKILL);
    status = wait_until(pid, Clock::now() + std::chrono::seconds(5));
  }
  // At most one of exit_code and signal is set.
  if (status && WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (status && WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  return result;
}

SimProcess::SimProcess(SimOptions options) : options_(std::move(options)) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "portainer-sim-stderr-XXXXXX").string();
  // mkstemp replaces the X's in place, so |pattern| then names the file it created.
  const int err_fd = mkstemp(pattern.data());
  if (err_fd < 0) throw std::runtime_error("mkstemp failed");
  stderr_path_ = pattern;
  Pipe out = make_pipe();

  std::vector<std::string> args = {options_.binary, "--fixture", options_.fixture};
  if (options_.https) {
    const TestCertificates& certs = shared_test_certificates();
    args.insert(args.end(), {"--tls-cert", certs.server_cert, "--tls-key", certs.server_key});
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // In the child, descriptor 2 becomes a copy of err_fd and the original is then closed, leaving
  // only standard error on the file.
  posix_spawn_file_actions_addclose(&actions, err_fd);
  std::vector<char*> c_args = c_strings(args);
  const int spawned =
      posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_fd);
  close_fd(out.write);
  if (spawned != 0) {
    close_fd(out.read);
    throw std::runtime_error("cannot start " + options_.binary + ": " + std::strerror(spawned));
  }
  stdout_fd_ = out.read;

  const Clock::time_point deadline = Clock::now() + options_.ready_timeout;
  std::string text;
  // Time-out, end of stream and poll errors all end in a throw that carries the simulator's
  // standard error. Every name=value line read so far goes into addresses_.
  while (text.find("ready\n") == std::string::npos) {
    pollfd p{stdout_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    char buffer[1024];
    const ssize_t n = ready > 0 ? ::read(stdout_fd_, buffer, sizeof buffer) : 0;
    if (n <= 0) {
      const std::string why = ready == 0 ? "did not print ready in time" : "ended before ready";
      stop();
      throw std::runtime_error("portainer-sim " + why + ": " + stderr_text());
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) addresses_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // If any of the four services is not named, the simulator is stopped and construction fails.
  for (const char* name : {"portainer", "vault", "gotify", "control"}) {
    if (!addresses_.count(name)) {
      stop();
      throw std::runtime_error(std::string("portainer-sim printed no ") + name + " address");
    }
  }
}

SimProcess::~SimProcess() {
  stop();
  std::error_code ignored;
  std::filesystem::remove(stderr_path_, ignored);
}

int SimProcess::stop() {
  // The cached status lets repeated calls, including the destructor's, return the first result
  // without signalling again. SIGTERM gets ten seconds, then SIGKILL five more; -1 means the
  // process did not exit normally.
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  std::optional<int> status = wait_until(pid_, Clock::now() + std::chrono::seconds(10));
  if (!status) {
    kill(pid_, SIGKILL);
    status = wait_until(pid_, Clock::now() + std::chrono::seconds(5));
  }
  close_fd(stdout_fd_);
  exit_status_ = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return *exit_status_;
}

std::string SimProcess::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SimProcess::ca_cert() const {
  return options_.https ? shared_test_certificates().ca_cert : "";
}

Environment SimProcess::environment() const {
  Environment env = {{"PORTAINER_URL", portainer_url()},
                     {"VAULT_ADDR", vault_addr()},
                     {"GOTIFY_URL", gotify_url()}};
  if (options_.https) {
    env["SSL_CERT_FILE"] = ca_cert();
    env["VAULT_CACERT"] = ca_cert();
  }
  return env;
}

nlohmann::json SimProcess::control(const std::string& method, const std::string& path,
                                   const std::string& body, int expected_status) const {
  const std::string& url = control_url();  // scheme://host:port/_sim
  const std::size_t prefix = url.rfind("/_sim");
  httplib::Client client(url.substr(0, prefix));
  if (options_.https) {
    client.set_ca_cert_path(ca_cert().c_str());
    client.enable_server_certificate_verification(true);
  }
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  const std::string target = "/_sim/" + path;
  // Any method other than GET or POST is sent as DELETE.
  httplib::Result result = method == "GET"    ? client.Get(target)
                           : method == "POST" ? client.Post(target, body, "application/json")
                                              : client.Delete(target);
  // A transport failure and any status other than |expected_status| both throw, naming the method
  // and target. An empty body gives a null JSON value.
  if (!result) {
    throw std::runtime_error("control API " + method + " " + target + ": " +
                             httplib::to_string(result.error()));
  }
  if (result->status != expected_status) {
    throw std::runtime_error("control API " + method + " " + target + " answered " +
                             std::to_string(result->status) + ": " + result->body);
  }
  return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

nlohmann::json SimProcess::journal(const std::string& listener) const {
  return control("GET", listener.empty() ? "journal" : "journal?listener=" + listener, "", 200);
}

void SimProcess::clear_journal() { control("DELETE", "journal", "", 204); }

int SimProcess::add_fault(const nlohmann::json& definition) {
  // The answer lists ids under "ids"; the first one is returned.
  return control("POST", "faults", definition.dump(), 200)["ids"][0].get<int>();
}

void SimProcess::clear_faults() { control("DELETE", "faults", "", 204); }

void SimProcess::reset() { control("POST", "reset", "", 204); }

nlohmann::json SimProcess::stats() const { return control("GET", "stats", "", 200); }

nlohmann::json SimProcess::state() const { return control("GET", "state", "", 200); }

}  // namespace pctl::testing
