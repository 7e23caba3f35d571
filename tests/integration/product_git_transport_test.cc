// create_stack's clone over the network: credentials that git is given but neither stores nor
// shows, and deadlines that end a clone or a request whatever the server does.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "compose_repository_fixture.h"
#include "support/loopback_server.h"
#include "support/pty_child.h"
#include "support/silent_listener.h"
#include "util/base64.h"

namespace pctl::testing {
namespace {

namespace fs = std::filesystem;

/// Serves the bare repository |bare| as git's dumb HTTP protocol does (its files as they are)
/// at /repo.git/, to the user alice with |password| only.
void serve_repository(LoopbackServer& server, const std::string& bare,
                      const std::string& password) {
  const std::string expected = "Basic " + base64_encode("alice:" + password);
  server.routes().Get(R"(/repo\.git/(.+))",
                      [=](const httplib::Request& req, httplib::Response& res) {
                        if (req.get_header_value("Authorization") != expected) {
                          res.status = 401;
                          res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
                          return;
                        }
                        const std::string relative = req.matches[1];
                        std::ifstream file(bare + "/" + relative, std::ios::binary);
                        if (relative.find("..") != std::string::npos || !file) {
                          res.status = 404;
                          return;
                        }
                        std::ostringstream content;
                        content << file.rdbuf();
                        res.set_content(content.str(), "application/octet-stream");
                      });
  server.start();
}

class GitTransportTest : public ComposeRepositoryTest {
 protected:
  /// A bare repository ready for the dumb HTTP protocol.
  std::string served_repository() {
    const std::string bare = make_bare_repository();
    run_tool({"git", "--git-dir=" + bare, "update-server-info"});
    return bare;
  }

  /// The environment of a run whose git is a wrapper that records its arguments (one a line) in
  /// dir_/git-argv and the names of its environment variables in dir_/git-environment, and whose
  /// user's git configuration stores every credential git hands to its credential programs in
  /// dir_/stored.
  Environment recorded_environment(const std::string& git_url) {
    Environment env = stack_environment(git_url);
    fs::create_directories(dir_ + "/bin");
    fs::create_directories(dir_ + "/home");
    write(dir_ + "/bin/git", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + dir_ +
                                 "/git-argv'\nenv | cut -d= -f1 >> '" + dir_ +
                                 "/git-environment'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(dir_ + "/bin/git", fs::perms::owner_all);
    write(dir_ + "/home/.gitconfig", "[credential]\n\thelper = store --file " + dir_ + "/stored\n");
    env["PATH"] = dir_ + "/bin:" + env["PATH"];
    env["HOME"] = dir_ + "/home";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
  }

  static std::vector<std::string> upload(const std::string& stack) {
    return {"-a", "create_stack", "-t", "portainer", "-e", "vm01",
            "-s", stack,          "-w", "compose",   "-m", "upload"};
  }
};

TEST_F(GitTransportTest, CredentialsReachGitNeitherOnItsCommandLineNorInTheClone) {
  const std::string password = "S3cret/Gi#t Pw";
  const std::string encoded = "S3cret%2FGi%23t%20Pw";
  LoopbackServer server;
  serve_repository(server, served_repository(), password);
  const std::string address = server.url("/repo.git");
  Environment env = recorded_environment("http://alice:" + encoded + "@" + address.substr(7));

  RunResult result = run(upload("linkding"), env);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/repo/linkding/docker-compose.yml")) << result.out;
  EXPECT_EQ(entries_with("POST", "/stacks/create/").size(), 1u);

  const std::string config = read(dir_ + "/repo/.git/config");
  EXPECT_NE(config.find("url = " + address + "\n"), std::string::npos) << config;
  const std::string argv = read(dir_ + "/git-argv");
  for (const std::string& secret : {std::string("S3cret"), encoded, std::string("alice")}) {
    EXPECT_EQ(config.find(secret), std::string::npos) << config;
    EXPECT_EQ(argv.find(secret), std::string::npos) << argv;
  }
  EXPECT_NE(argv.find("\nclone\n--quiet\n--\n" + address + "\n"), std::string::npos) << argv;
  const std::string names = read(dir_ + "/git-environment");
  EXPECT_NE(names.find("GIT_TERMINAL_PROMPT\n"), std::string::npos) << names;
  EXPECT_NE(names.find("PORTAINERCTL_GIT_PASSWORD\n"), std::string::npos) << names;
  // The user's own credential program was never handed the password to store.
  EXPECT_FALSE(fs::exists(dir_ + "/stored"));
}

// With a user name and no password, the user's own credential program gives the password.
TEST_F(GitTransportTest, AUserNameAloneFindsItsPasswordWithTheUsersCredentialProgram) {
  LoopbackServer server;
  serve_repository(server, served_repository(), "st0red");
  const std::string authority = server.url("/repo.git").substr(7);
  Environment env = recorded_environment("http://alice@" + authority);
  write(dir_ + "/stored", "http://alice:st0red@" + authority.substr(0, authority.find('/')) + "\n");

  RunResult result = run(upload("linkding"), env);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/repo/linkding/docker-compose.yml")) << result.out;
  EXPECT_EQ(read(dir_ + "/git-argv").find("alice"), std::string::npos);
}

TEST_F(GitTransportTest, AnAddressWithAnUnencodedPasswordIsMaskedInGitsComplaint) {
  LoopbackServer server;
  serve_repository(server, served_repository(), "right");
  const std::string address = server.url("/repo.git");
  const std::string authority = address.substr(7);
  struct Case {
    std::string git_url;
    std::string says;
  };
  // A password with an unencoded "/" and "#" (refused: git fails at once, asking no one), and a
  // query value, which git quotes with its own path appended (which the server knows not).
  const Case cases[] = {
      {"http://alice:wr/ong#pw@" + authority,
       "fatal: Authentication failed for '" + address + "/'"},
      {"http://alice:wr/ong#pw@" + authority + "?token=tok3nQv",
       "fatal: repository '" + address + "?token=***' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.git_url);
    RunResult result = run(upload("linkding"), recorded_environment(c.git_url));
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;  // the stack could not be made
    const std::string out = after_startup(result) + result.err;
    EXPECT_NE(out.find("Cannot clone the compose repository into " + dir_ + "/repo: " + c.says),
              std::string::npos)
        << out;
    for (const char* secret : {"ong#pw", "wr/ong", "tok3nQv"}) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
      EXPECT_EQ(read(log_path()).find(secret), std::string::npos);
    }
  }
  EXPECT_TRUE(entries_with("POST", "/stacks/create/").empty());
}

// At a terminal, git that has a user name and no password would ask for one there; it may not,
// and the clone fails at once.
TEST_F(GitTransportTest, AtATerminalGitAsksForNoPassword) {
  LoopbackServer server;
  serve_repository(server, served_repository(), "right");
  const std::string address = server.url("/repo.git");
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : recorded_environment("http://alice@" + address.substr(7))) {
    env.emplace(name, value);
  }
  std::vector<std::string> argv{PCTL_BINARY};
  for (const std::string& arg : upload("linkding")) argv.push_back(arg);
  PtyChild child(argv, 30, 120, env);
  EXPECT_TRUE(child.wait_for("Cannot clone the compose repository into ")) << child.output();
  EXPECT_EQ(child.wait_exit(), 1) << child.output();
  // The only mention of a password is git's complaint, no prompt before it.
  const std::string& output = child.output();
  EXPECT_EQ(output.find("Password for"), output.find("could not read Password for") + 15) << output;
  EXPECT_NE(output.find("terminal prompts disabled"), std::string::npos) << output;
}

TEST_F(GitTransportTest, AServerThatNeverAnswersEndsTheCloneWithinTwiceItsTimeOut) {
  SilentListener silent;
  const std::string port = std::to_string(silent.port());
  struct Case {
    std::string git_url;
    std::string says;
  };
  // http: git's own rate bound ends it; ssh waits for the server's greeting until it is killed.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/repo.git", "Cannot clone the compose repository into "},
      {"ssh://git@127.0.0.1:" + port + "/repo.git",
       "Cannot clone the compose repository into " + dir_ +
           "/repo: git clone did not finish within 2 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.git_url);
    Environment env = stack_environment(c.git_url);
    env["PORTAINERCTL_MAX_TIMEOUT"] = "1";
    env["GIT_SSH_COMMAND"] = "ssh -F /dev/null -o BatchMode=yes";
    const auto started = std::chrono::steady_clock::now();
    RunResult result = run(upload("linkding"), env);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_TRUE(entries_with("POST", "/stacks/create/").empty());
  }
  EXPECT_FALSE(fs::exists(dir_ + "/repo"));
}

// A server that sends 300 bytes a second never leaves the connection idle, and keeps above the
// minimum rate: the bound on the whole request ends it.
TEST_F(GitTransportTest, ATrickledAnswerEndsAtTwiceTheTimeOut) {
  std::string endpoints = "[" + std::string(6000, ' ') + "]";
  sim().add_fault({{"listener", "portainer"},
                   {"method", "GET"},
                   {"path", "/api/endpoints"},
                   {"status", 200},
                   {"body", endpoints},
                   {"content_type", "application/json"},
                   {"trickle", {{"chunk_bytes", 30}, {"interval_ms", 100}}}});
  Environment env = environment();
  env["PORTAINERCTL_MAX_TIMEOUT"] = "1";
  const auto started = std::chrono::steady_clock::now();
  RunResult result = run({"-a", "list_endpoints"}, env);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE((result.out + result.err)
                .find("Timed out after 2 seconds without the whole answer (twice the time-out of 1 "
                      "second) for url: " +
                      sim().portainer_url() + "/endpoints"),
            std::string::npos)
      << result.out << result.err;
  EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
}  // namespace pctl::testing
