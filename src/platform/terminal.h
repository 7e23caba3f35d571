#pragma once

#include <optional>
#include <string>

namespace pctl {

/// Keyboard input. Abstract so tests can script it; the real one is PosixTerminal.
class Terminal {
 public:
  virtual ~Terminal() = default;

  /// True when standard input is a terminal, so prompts and dialogs can be shown.
  virtual bool is_interactive() const = 0;

  /// Shows |prompt| and reads one line from standard input, without its line feed.
  /// nullopt at end of input.
  virtual std::optional<std::string> read_line(const std::string& prompt) = 0;

  /// Shows |prompt| and reads one line with the typed characters masked. On a terminal that is
  /// not interactive it reads a plain line without echoing anything. nullopt at end of input or
  /// on Ctrl-C.
  virtual std::optional<std::string> read_secret(const std::string& prompt) = 0;
};

}  // namespace pctl
