/*
 * Reads plain lines and masked secrets for PosixTerminal. read_line, and read_secret without a
 * terminal, use std::getline on std::cin, while an interactive read_secret switches standard input
 * to a local raw mode and reads one byte at a time, echoing one asterisk per UTF-8 character.
 */
#include "platform/terminal_posix.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace pctl {
namespace {

/// Turns off canonical mode, echo and signal keys for as long as it lives.
class RawMode {
 public:
  RawMode() {
    ok_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    // Without a terminal nothing is changed and the destructor restores nothing.
    if (!ok_) return;
    termios raw = saved_;
    // ISIG off makes Ctrl-C arrive as byte 3, which read_secret handles itself; ICRNL off keeps
    // Enter as CR.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  }
  ~RawMode() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  termios saved_{};
  bool ok_ = false;
};

// Continuation bytes have the form 10xxxxxx; in é (0xC3 0xA9) only 0xA9 is one.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool PosixTerminal::is_interactive() const { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> PosixTerminal::read_line(const std::string& prompt) {
  console_.out(prompt);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

std::optional<std::string> PosixTerminal::read_secret(const std::string& prompt) {
  console_.out(prompt);
  if (!is_interactive()) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
  RawMode raw;
  std::string secret;
  while (true) {
    char c = 0;
    // End of input and a read error both end the secret as nullopt.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
      console_.out("\n");
      return std::nullopt;
    }
    if (c == '\r' || c == '\n') break;
    if (c == 3) {  // Ctrl-C
      console_.out("\n");
      return std::nullopt;
    }
    if (c == 4 && secret.empty()) {  // Ctrl-D on an empty line
      console_.out("\n");
      return std::nullopt;
    }
    // DEL and Ctrl-H both erase. Example: "aé" (61 C3 A9) loses A9 in the loop, then C3, leaving
    // "a", and one asterisk is wiped.
    if (c == 127 || c == 8) {  // Backspace removes one whole UTF-8 character
      if (secret.empty()) continue;
      while (!secret.empty() && is_utf8_continuation(secret.back())) secret.pop_back();
      if (!secret.empty()) secret.pop_back();
      // Backspace, blank, backspace erases the last asterisk on screen.
      console_.out("\b \b");
      continue;
    }
    if (static_cast<unsigned char>(c) < 32) continue;
    secret += c;
    // The lead byte of a character prints its asterisk; its continuation bytes print none.
    if (!is_utf8_continuation(c)) console_.out("*");
  }
  // Echo is off, so the line break after the answer is printed here.
  console_.out("\n");
  return secret;
}

TextAnswer PosixTerminal::prompt_text(const std::string&, const std::string&,
                                      const std::vector<std::string>&) {
  throw std::runtime_error("interactive prompts are not available in this version yet");
}

RadioAnswer PosixTerminal::radio_list(const std::string&, const std::string&,
                                      const std::vector<Choice>&, std::size_t) {
  throw std::runtime_error("interactive dialogs are not available in this version yet");
}

CheckboxAnswer PosixTerminal::checkbox_list(const std::string&, const std::string&,
                                            const std::vector<Choice>&) {
  throw std::runtime_error("interactive dialogs are not available in this version yet");
}

}  // namespace pctl
