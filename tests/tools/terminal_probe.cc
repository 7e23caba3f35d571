// Runs prompts and dialogs of the real terminal layer and reports how each ended, for the
// pseudo-terminal tests. Usage: terminal_probe STEP[+STEP...] [--stdout-null]
//   prompt     the site prompt with completions "portainer" and "port"
//   secret     the masked token prompt
//   radio      the 18-row action menu
//   checkbox   the stack dialog: "[Select ALL]" and 51 stacks
//   pause      the plain "Press ENTER to continue..." line
//   late-pause the same line, shown only once a key is waiting on the terminal: an Enter typed
//              before the pause was shown
// The steps run one after the other, "secret+pause" for instance. Each result goes to standard
// error as "RESULT <end> [<answer>]" ("none" when a line read ends the input). At the end come
// "TERMIOS same" when the terminal settings equal those before (else "TERMIOS changed") and
// "SIGNALS same" when SIGINT and SIGTERM are handled as before (else "SIGNALS changed").
// --stdout-null sends standard output to /dev/null first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/console.h"
#include "platform/terminal/posix_terminal.h"
#include "util/text.h"

namespace {

using pctl::Choice;
using pctl::DialogEnd;

std::string end_name(DialogEnd end) {
  switch (end) {
    case DialogEnd::kAccepted:
      return "accepted";
    case DialogEnd::kCancelled:
      return "cancelled";
    case DialogEnd::kInterrupted:
      return "interrupted";
  }
  return "?";
}

void report(const std::string& end, const std::string& answer) {
  std::cerr << "RESULT " << end << " [" << answer << "]\n";
}

std::vector<Choice> rows(const std::vector<std::string>& values) {
  std::vector<Choice> choices;
  for (const std::string& value : values) choices.push_back({value, value});
  return choices;
}

std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    names.push_back(stem + (i < 10 ? "0" : "") + std::to_string(i));
  }
  return names;
}

void run_radio(pctl::Terminal& terminal) {
  pctl::RadioAnswer answer = terminal.radio_list(
      "Select one service - version: 0.1.62", "Choose a service:", rows(numbered("action", 18)), 0);
  report(end_name(answer.end), answer.value);
}

void run_checkbox(pctl::Terminal& terminal) {
  std::vector<std::string> names{"[Select ALL]"};
  for (const std::string& name : numbered("stack", 51)) names.push_back(name);
  pctl::CheckboxAnswer answer =
      terminal.checkbox_list("Select Services", "Choose one or more services:", rows(names));
  report(end_name(answer.end), pctl::join(answer.values, ","));
}

void run_pause(pctl::Terminal& terminal) {
  std::optional<std::string> line = terminal.read_line("Press ENTER to continue...");
  report(line ? "accepted" : "none", line.value_or(""));
}

/// Runs the prompt or dialog |step| names; false for an unknown name.
bool run_step(pctl::Terminal& terminal, const std::string& step) {
  if (step == "prompt") {
    pctl::TextAnswer answer =
        terminal.prompt_text(" >> Site (default=portainer) : ", "portainer", {"portainer", "port"});
    report(end_name(answer.end), answer.text);
  } else if (step == "secret") {
    std::optional<std::string> secret = terminal.read_secret("Valult root token : ");
    report(secret ? "accepted" : "none", secret.value_or(""));
  } else if (step == "radio") {
    run_radio(terminal);
  } else if (step == "checkbox") {
    run_checkbox(terminal);
  } else if (step == "pause") {
    run_pause(terminal);
  } else if (step == "late-pause") {
    pollfd typed{STDIN_FILENO, POLLIN, 0};
    ::poll(&typed, 1, -1);
    run_pause(terminal);
  } else {
    return false;
  }
  return true;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

/// The handlers of the signals a dialog must leave alone.
std::vector<void (*)(int)> interrupt_handlers() {
  std::vector<void (*)(int)> handlers;
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    ::sigaction(signal_number, nullptr, &action);
    handlers.push_back(action.sa_handler);
  }
  return handlers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: terminal_probe STEP[+STEP...] [--stdout-null]\n";
    return 2;
  }
  std::string scenario = argv[1];
  if (argc > 2 && std::string(argv[2]) == "--stdout-null") {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  termios before{};
  ::tcgetattr(STDIN_FILENO, &before);
  std::vector<void (*)(int)> handlers_before = interrupt_handlers();

  pctl::Console console(std::cout, std::cerr);
  pctl::PosixTerminal terminal(console);
  try {
    for (std::size_t start = 0; start <= scenario.size();) {
      std::size_t end = std::min(scenario.find('+', start), scenario.size());
      std::string step = scenario.substr(start, end - start);
      if (!run_step(terminal, step)) {
        std::cerr << "unknown step " << step << "\n";
        return 2;
      }
      start = end + 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "ERROR " << e.what() << "\n";
    return 1;
  }

  termios after{};
  ::tcgetattr(STDIN_FILENO, &after);
  std::cerr << "TERMIOS " << (same_settings(before, after) ? "same" : "changed") << "\n";
  std::cerr << "SIGNALS " << (handlers_before == interrupt_handlers() ? "same" : "changed") << "\n";
  return 0;
}
