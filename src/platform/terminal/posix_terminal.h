#pragma once

#include "platform/os/console.h"
#include "platform/terminal/terminal.h"

namespace pctl {

/// Reads the keyboard through standard input. Plain lines (read_line, and read_secret without a
/// terminal) are read with std::getline and their prompts go to standard output. The text prompts
/// use raw mode and ANSI redraws, the dialogs ncursesw; both draw on standard output when it is
/// the terminal, else on /dev/tty. The first prompt or dialog sets LC_CTYPE from the environment.
class PosixTerminal : public Terminal {
 public:
  explicit PosixTerminal(Console& console) : console_(console) {}

  bool is_interactive() const override;
  bool output_is_terminal() const override;
  std::optional<std::string> read_line(const std::string& prompt) override;
  std::optional<std::string> read_secret(const std::string& prompt) override;
  TextAnswer ask_secret(const std::string& prompt) override;
  void drop_typed_ahead() override;
  TextAnswer prompt_text(const std::string& message, const std::string& placeholder,
                         const std::vector<std::string>& completions) override;
  RadioAnswer radio_list(const std::string& title, const std::string& text,
                         const std::vector<Choice>& choices, std::size_t initial) override;
  CheckboxAnswer checkbox_list(const std::string& title, const std::string& text,
                               const std::vector<Choice>& choices) override;

 private:
  Console& console_;
};

}  // namespace pctl
