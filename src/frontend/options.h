#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "run/args.h"

namespace pctl {

/// The command line asked for help (exit 0, text for standard output) or was refused (exit 2,
/// text for standard error).
struct CommandLineExit {
  int code;
  std::string text;
};

/// Replaces every long option written as an unambiguous prefix ("--end") by its full name
/// ("--endpoint-id"), up to a "--" word; "=value" suffixes are kept. An exact name wins. Throws
/// std::invalid_argument naming the candidates when a prefix matches several options.
std::vector<std::string> expand_long_option_prefixes(const std::vector<std::string>& words);

/// Parses |words| (the arguments after the program name). |base_default| is the default of
/// --base (the value of PORTAINER_URL at this moment, or a placeholder).
std::variant<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& words,
                                                       const std::string& base_default);

/// True when the long flag |flag| ("--version"), or an unambiguous prefix of it, stands before any
/// "--" word. For the flags that act before the command line is parsed: --version (the run only
/// prints the version) and --json (start-up lines go to standard error from the first one).
bool names_long_flag(const std::vector<std::string>& words, const std::string& flag);

/// The help text, as -h prints it.
std::string help_text(const std::string& base_default);

}  // namespace pctl
