#include "platform/terminal/posix_terminal.h"

#include <signal.h>
#include <stdio_ext.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "platform/terminal/curses_dialog.h"
#include "platform/terminal/raw_prompt.h"
#include "platform/terminal/tty.h"
#include "ui/line_editor.h"
#include "ui/list_dialog.h"

namespace pctl {
namespace {

void require_terminal(const PosixTerminal& terminal, const char* what) {
  if (!terminal.is_interactive()) {
    throw std::logic_error(std::string(what) + " needs a terminal on standard input");
  }
}

DialogEnd dialog_end(ui::DialogOutcome outcome) {
  switch (outcome) {
    case ui::DialogOutcome::kAccepted:
      return DialogEnd::kAccepted;
    case ui::DialogOutcome::kInterrupted:
      return DialogEnd::kInterrupted;
    default:
      return DialogEnd::kCancelled;
  }
}

constexpr char kCtrlC = 0x03;
constexpr char kCtrlD = 0x04;

std::string ellipsis() { return terminal_speaks_utf8() ? "\u2026" : "..."; }

const ui::Glyphs& glyphs() {
  return terminal_speaks_utf8() ? ui::Glyphs::unicode() : ui::Glyphs::ascii();
}

}  // namespace

bool PosixTerminal::is_interactive() const { return ::isatty(STDIN_FILENO) == 1; }

bool PosixTerminal::output_is_terminal() const { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> PosixTerminal::read_line(const std::string& prompt) {
  console_.out(prompt);
  // Keys typed ahead while a prompt or dialog had the terminal raw come first. They are read as
  // the cooked terminal would have read them (it never sees them as keys now) and echoed, which
  // the raw terminal did not do.
  std::string ahead = take_typed_ahead();
  std::string line;
  for (std::size_t used = 0; used < ahead.size();) {
    char byte = ahead[used++];
    if (byte == '\r' || byte == '\n') {  // Enter
      put_back_typed_ahead(std::string_view(ahead).substr(used));
      console_.out("\n");
      return line;
    }
    if (byte == kCtrlD) {
      if (!line.empty()) continue;  // ends a read early, which getline carries on from
      put_back_typed_ahead(std::string_view(ahead).substr(used));
      console_.out("\n");
      return std::nullopt;
    }
    if (byte == kCtrlC) {
      // A cooked Ctrl-C raises SIGINT and drops what was typed. The signal is sent to the
      // process, not raised in this thread, so whichever thread waits for it takes it.
      line.clear();
      ::kill(::getpid(), SIGINT);
      break;
    }
    line += byte;
    if (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f) console_.out({&byte, 1});
  }
  std::string rest;
  if (!std::getline(std::cin, rest)) {
    console_.out("\n");  // end of input: finish the prompt's line as Enter would
    if (line.empty()) return std::nullopt;
  }
  return line + rest;
}

void PosixTerminal::drop_typed_ahead() {
  if (!is_interactive()) return;
  take_typed_ahead();
  ::__fpurge(stdin);  // what a plain line read took from the terminal and has not handed out
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

std::optional<std::string> PosixTerminal::read_secret(const std::string& prompt) {
  TextAnswer answer = ask_secret(prompt);
  if (answer.end != DialogEnd::kAccepted) return std::nullopt;
  return answer.text;
}

TextAnswer PosixTerminal::ask_secret(const std::string& prompt) {
  if (!is_interactive()) {
    console_.out(prompt);
    std::string line;
    if (!std::getline(std::cin, line)) return {DialogEnd::kCancelled, ""};
    return {DialogEnd::kAccepted, line};
  }
  ui::LineEditor editor(prompt, "", {}, /*masked=*/true);
  TtyOutput out(console_);
  PromptResult result = run_prompt(editor, out, ellipsis());
  switch (result.outcome) {
    case ui::EditOutcome::kAccepted:
      return {DialogEnd::kAccepted, result.text};
    case ui::EditOutcome::kInterrupted:
      return {DialogEnd::kInterrupted, ""};
    default:
      return {DialogEnd::kCancelled, ""};
  }
}

TextAnswer PosixTerminal::prompt_text(const std::string& message, const std::string& placeholder,
                                      const std::vector<std::string>& completions) {
  require_terminal(*this, "a text prompt");
  ui::LineEditor editor(message, placeholder, completions);
  TtyOutput out(console_);
  PromptResult result = run_prompt(editor, out, ellipsis());
  switch (result.outcome) {
    case ui::EditOutcome::kAccepted:
      return {DialogEnd::kAccepted, result.text};
    case ui::EditOutcome::kInterrupted:
      return {DialogEnd::kInterrupted, result.text};
    default:
      return {DialogEnd::kCancelled, result.text};
  }
}

RadioAnswer PosixTerminal::radio_list(const std::string& title, const std::string& text,
                                      const std::vector<Choice>& choices, std::size_t initial) {
  require_terminal(*this, "a dialog");
  ui::ListDialog dialog(ui::ListMode::kRadio, title, text, choices, initial, glyphs());
  TtyOutput out(console_);
  DialogEnd end = dialog_end(run_dialog(dialog, out.fd()));
  return {end, end == DialogEnd::kAccepted ? dialog.highlighted_value() : std::string()};
}

CheckboxAnswer PosixTerminal::checkbox_list(const std::string& title, const std::string& text,
                                            const std::vector<Choice>& choices) {
  require_terminal(*this, "a dialog");
  ui::ListDialog dialog(ui::ListMode::kCheckbox, title, text, choices, 0, glyphs());
  TtyOutput out(console_);
  DialogEnd end = dialog_end(run_dialog(dialog, out.fd()));
  return {end, end == DialogEnd::kAccepted ? dialog.ticked_values() : std::vector<std::string>()};
}

}  // namespace pctl
