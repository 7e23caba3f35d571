#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/choice.h"

namespace pctl {

/// How a prompt or dialog ended: accepted (Enter, OK), cancelled (Cancel, Esc) or interrupted
/// (Ctrl-C, which a prompt reads as a key, not as a signal).
enum class DialogEnd { kAccepted, kCancelled, kInterrupted };

struct TextAnswer {
  DialogEnd end = DialogEnd::kAccepted;
  std::string text;  // as typed, not trimmed; "" when the user just pressed Enter
};

struct RadioAnswer {
  DialogEnd end = DialogEnd::kAccepted;
  std::string value;  // the value of the highlighted row
};

struct CheckboxAnswer {
  DialogEnd end = DialogEnd::kAccepted;
  std::vector<std::string> values;  // the values of the ticked rows, in row order
};

/// Keyboard input. Abstract so tests can script it; the real one is PosixTerminal.
/// Every way out of a prompt or dialog leaves the terminal as it was: raw mode off, cursor shown,
/// screen restored.
class Terminal {
 public:
  virtual ~Terminal() = default;

  /// True when standard input is a terminal, so prompts and dialogs can be shown.
  virtual bool is_interactive() const = 0;

  /// True when standard output reaches a terminal (a screen that can be cleared), not a file or
  /// a pipe.
  virtual bool output_is_terminal() const = 0;

  /// Shows |prompt| and reads one line from standard input, without its line feed.
  /// nullopt at end of input.
  virtual std::optional<std::string> read_line(const std::string& prompt) = 0;

  /// Shows |prompt| and reads one line with the typed characters masked. On a terminal that is
  /// not interactive it reads a plain line without echoing anything. nullopt at end of input or
  /// on Ctrl-C.
  virtual std::optional<std::string> read_secret(const std::string& prompt) = 0;

  /// read_secret() telling its ends apart: kAccepted with the text, kInterrupted for Ctrl-C,
  /// kCancelled for end of input or Esc.
  virtual TextAnswer ask_secret(const std::string& prompt) {
    std::optional<std::string> text = read_secret(prompt);
    return text ? TextAnswer{DialogEnd::kAccepted, *text} : TextAnswer{DialogEnd::kCancelled, ""};
  }

  /// Drops every key typed ahead of the next question: those the terminal holds unread and those
  /// a prompt or dialog kept for the next reader. Only for a question whose answer cannot be
  /// undone (a deletion): an Enter meant for an earlier question never answers it. No effect
  /// without a terminal.
  virtual void drop_typed_ahead() = 0;

  /// A line prompt: |message|, then the input line, which shows |placeholder| dimmed while it is
  /// empty. While typing, the |completions| that begin with the word typed (ignoring case) are
  /// offered; Tab completes and repeated Tab cycles. Only on an interactive terminal.
  virtual TextAnswer prompt_text(const std::string& message, const std::string& placeholder,
                                 const std::vector<std::string>& completions) = 0;

  /// A radio-list dialog with |title|, |text|, the rows and OK/Cancel; row |initial| is
  /// highlighted at the start. Only on an interactive terminal.
  virtual RadioAnswer radio_list(const std::string& title, const std::string& text,
                                 const std::vector<Choice>& choices, std::size_t initial) = 0;

  /// A checkbox-list dialog with |title|, |text|, the rows (none ticked) and OK/Cancel.
  /// Only on an interactive terminal.
  virtual CheckboxAnswer checkbox_list(const std::string& title, const std::string& text,
                                       const std::vector<Choice>& choices) = 0;
};

}  // namespace pctl
