// What each kind of output gets: a file holds no escape sequence and no carriage return, and every
// line of it ends with a line break; a terminal gets the colours, the cursor hiding and the
// redrawn status lines, less what NO_COLOR and TERM=dumb take out.

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

const std::string kOkMark = "\xE2\x9C\x94";   // ✔
const std::string kErrMark = "\xE2\x9C\x96";  // ✖

class PlainOutputTest : public ProductTest {
 protected:
  struct Files {
    int exit_code;
    std::string out;
    std::string err;
  };

  /// Runs the program with standard output and standard error each a file of its own; with
  /// |signal_after| set, timeout(1) sends SIGTERM once that many seconds have passed.
  Files run_into_files(const std::vector<std::string>& args, const Environment& extra = {},
                       const char* signal_after = nullptr) {
    std::string command = "exec ";
    if (signal_after != nullptr) command += std::string("timeout -s TERM ") + signal_after + " ";
    command += "\"$0\" \"$@\" >'" + dir_ + "/out' 2>'" + dir_ + "/err'";
    std::vector<std::string> argv{"/bin/sh", "-c", command, PCTL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment env = environment();
    for (const auto& [name, value] : extra) env[name] = value;
    RunResult result = run_binary(argv, env, std::nullopt, std::chrono::seconds(30));
    EXPECT_FALSE(result.timed_out);
    return {result.exit_code, read(dir_ + "/out"), read(dir_ + "/err")};
  }

  static void expect_plain(const std::string& text, const std::string& what) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ":\n" << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << what << ":\n" << text;
    EXPECT_TRUE(text.empty() || text.ends_with("\n")) << what << ":\n" << text;
  }
};

TEST_F(PlainOutputTest, FilesHoldNoEscapeSequenceAndEndEveryLine) {
  struct Case {
    std::vector<std::string> words;
    std::string line;  // a whole line that standard output or standard error holds
    Environment extra = {};
  };
  const Case cases[] = {
      {{"-a", "update_status", "-e", "m-s", "-s", "all", "--check"},
       "\nStack gitea on m-s image status: {\"Status\":\"outdated\",\"Message\":\"\"}\n"},
      // An outdated container: its line is written once, never drawn again underlined.
      {{"-a", "update_containers", "-e", "nas", "--service-id", "all", "--check"},
       "\ngitea-server-1         " + kErrMark + " gitea/gitea:1.21.11\n"},
      {{"-a", "update_containers", "-e", "nas", "--service-id", "all", "--check", "--json"},
       "\ngitea-server-1         " + kErrMark + " gitea/gitea:1.21.11\n"},
      {{"-a", "update_containers", "-e", "nas", "--service-id", "all"},
       "\ngitea-server-1         " + kOkMark + " gitea/gitea:1.21.11\n"},
      {{"-a", "update_service", "-e", "m-s", "--service-id", "all", "--check"},
       "\nauthentik_server   " + kErrMark + "\n"},
      {{"-a", "update_service", "-e", "m-s", "--service-id", "all", "--update"},
       "\nauthentik_server   " + kOkMark + " updated\n"},
      {{"-a", "list_stacks", "-e", "all"}, "\n|         1 | gitea       | m-s        |\n"},
      {{"-a", "list_containers", "-e", "vm01"}, ""},
      {{"-a", "list_endpoints"}, ""},
      {{"-a", "print_all_data"}, "\n}\n"},
      {{"-a", "refresh_status"}, "\n/stacks/5/images_status?refresh=true\n"},
      {{"-a", "stop_containers", "-e", "vm01", "-s", "all"}, "\n    > Stopping nginx-proxy-1\n"},
      {{"-a", "update_stack", "-e", "m-s", "-s", "all", "-Z"}, "\n    > Updating gitea \n"},
      {{"-a", "delete_stack", "-e", "vm01", "-s", "nosuch", "--yes"},
       "\n\xE2\x9C\x97 >> Stack not found: nosuch\n"},
      {{"-a", "stop_stack", "-e", "vm01", "-s", "nosuch"},
       "\n\xE2\x9C\x97 >> Stack not found: nosuch\n"},
      {{"-a", "start_stack", "-e", "vm01", "-s", "nosuch"},
       "\n\xE2\x9C\x97 >> Stack not found: nosuch\n"},
      {{"-a", "stop_stack", "-e", "vm01", "-s", "all"}, "\nStack nginx : stopped\n"},
      {{"-a", "create_stack", "-e", "vm01", "-s", "pihole", "-w", "compose", "--dry-run"},
       "\n\xE2\x9C\x93 >> Stack pihole already exist\n",
       {{"PORTAINER_GIT_URL", dir_ + "/empty.git"},
        {"PORTAINER_REPOSITORY_URL", "https://git.home.lan/home/docker-compose.git"},
        {"PORTAINER_REPOSITORY_USERNAME", "portainer"},
        {"PORTAINER_REPOSITORY_PASSWORD", "demo-access-token-00000001"}}},
  };
  // create_stack clones before it looks at the stacks: an empty repository will do.
  ASSERT_EQ(run_binary({"git", "init", "-q", "--bare", dir_ + "/empty.git"}, base_environment(),
                       std::nullopt, std::chrono::seconds(30))
                .exit_code,
            0);
  for (const Case& c : cases) {
    std::vector<std::string> words{"-t", "portainer"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const std::string what =
        c.words[1] + (c.words.back().starts_with("-") ? " " + c.words.back() : "");
    Files files = run_into_files(words, c.extra);
    expect_plain(files.out, what + ", standard output");
    expect_plain(files.err, what + ", standard error");
    EXPECT_NE((files.out + files.err).find(c.line), std::string::npos) << what << ":\n"
                                                                       << files.out << files.err;
    // No status line stands begun without its mark (the start of a redraw that was kept).
    EXPECT_EQ((files.out + files.err).find("  \n"), std::string::npos) << what << ":\n"
                                                                       << files.out << files.err;
  }
}

// The signal's farewell ends the status line that was begun, and shows the cursor again only
// where it was hidden: on a terminal.
TEST_F(PlainOutputTest, ASignalDuringTheStatusLinesLeavesAPlainFile) {
  sim().add_fault({{"path", "/api/docker/*/containers/*/image_status"}, {"delay_ms", 20000}});
  Files files = run_into_files(
      {"-a", "update_containers", "-t", "portainer", "-e", "vm01", "--service-id", "all"}, {}, "2");
  EXPECT_EQ(files.exit_code, 124);  // timeout(1)'s own status once it sent the signal
  expect_plain(files.out, "standard output");
  EXPECT_TRUE(files.out.ends_with("  \nTerminated by SIGTERM\n")) << files.out;
}

class TerminalOutputTest : public ProductTest {
 protected:
  /// The run's output on a pseudo-terminal, with |settings| ("NAME=value") put before it by
  /// env(1), so that a setting may be empty.
  std::string run_in_terminal(const std::vector<std::string>& settings,
                              const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : environment()) env.emplace(name, value);
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.push_back(PCTL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    PtyChild child(argv, 30, 120, env);
    EXPECT_GE(child.wait_exit(), 0) << child.output();
    return child.output();
  }
};

TEST_F(TerminalOutputTest, ColoursCursorAndRedrawsFollowNoColorAndTerm) {
  const std::string hide = "\x1b[?25l";
  const std::string show = "\x1b[?25h";
  const std::string outdated_name = "gitea-server-1         ";
  const std::string redrawn = "\r\x1b[4mgitea-server-1       \x1b[0m  ";
  const std::string coloured_line =
      hide + outdated_name + redrawn + "\x1b[91m" + kErrMark + "\x1b[0m gitea/gitea:1.21.11\r\n";
  const std::string not_found = "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: nosuch\r\n";
  struct Case {
    std::vector<std::string> settings;
    std::string update_line;  // the outdated container's status line
    std::string stack_line;   // the line of a stack that is not there
    bool cursor_hidden;
  };
  const Case cases[] = {
      {{}, coloured_line, not_found, true},
      {{"NO_COLOR="}, coloured_line, not_found, true},  // empty: as if unset
      {{"NO_COLOR=1"},
       hide + outdated_name + "\r" + outdated_name + kErrMark + " gitea/gitea:1.21.11\r\n",
       "\xE2\x9C\x97 >> Stack not found: nosuch\r\n",
       true},
      {{"TERM=dumb"},
       "\r\n" + outdated_name + kErrMark + " gitea/gitea:1.21.11\r\n",
       "\xE2\x9C\x97 >> Stack not found: nosuch\r\n",
       false},
  };
  for (const Case& c : cases) {
    const std::string what = c.settings.empty() ? "no setting" : c.settings.front();
    const std::string update =
        run_in_terminal(c.settings, {"-a", "update_containers", "-t", "portainer", "-e", "nas",
                                     "--service-id", "all", "--check"});
    EXPECT_NE(update.find(c.update_line), std::string::npos) << what << ":\n" << update;
    EXPECT_EQ(update.find(hide) != std::string::npos, c.cursor_hidden) << what;
    EXPECT_EQ(update.rfind(show) > update.rfind(hide), c.cursor_hidden) << what;
    const std::string stack = run_in_terminal(
        c.settings, {"-a", "stop_stack", "-t", "portainer", "-e", "vm01", "-s", "nosuch"});
    EXPECT_NE(stack.find(c.stack_line), std::string::npos) << what << ":\n" << stack;
    if (!c.cursor_hidden) {
      // A dumb terminal understands no escape sequence at all.
      EXPECT_EQ(update.find('\x1b'), std::string::npos) << update;
      EXPECT_EQ(stack.find('\x1b'), std::string::npos) << stack;
    }
  }
}

}  // namespace
}  // namespace pctl::testing
