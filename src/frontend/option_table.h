#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/args.h"

namespace pctl {

enum class OptionKind { kFlag, kOneValue, kManyValues };

/// One command-line option. The parser, the prefix expansion, the usage line and the help are
/// made from these rows; the manual page, the README and the completions are held to them by
/// tests. Adding an option is one row, its Args member and its documentation.
struct OptionRow {
  char short_name = 0;           // 0 when the option has none
  const char* long_name = "";    // "--base"
  const char* value_name = "";   // "URL"; empty for a flag
  const char* description = "";  // the help text
  OptionKind kind = OptionKind::kFlag;
  bool Args::*flag = nullptr;  // kFlag; null for --help, which the parser library answers
  /// kOneValue: stores the value, or throws std::invalid_argument with the line that refuses it.
  void (*set_value)(Args&, const std::string&) = nullptr;
  /// kManyValues: stores the values.
  void (*set_values)(Args&, const std::vector<std::string>&) = nullptr;
  /// kManyValues: each value reaches the program as typed. Otherwise the parser library reads a
  /// value written as "[a,b]" as the two values a and b.
  bool values_as_typed = false;
  /// The words the value is completed from; null when it takes any text.
  std::vector<std::string> (*completion_words)() = nullptr;
};

/// Every option, in the order of the help.
const std::vector<OptionRow>& option_table();

/// The row of the long option |long_name| ("--site"), or nullptr.
const OptionRow* find_long_option(std::string_view long_name);

/// The row of the short option |letter| ('t'), or nullptr.
const OptionRow* find_short_option(char letter);

/// "-t/--site", or "--timeout" for an option without a short form: as error lines name it.
std::string option_label(const OptionRow& row);

/// The option as the manual page and the README head its entry: "-s, --stack STACK ...".
std::string option_heading(const OptionRow& row);

/// The option as the usage line shows it: "[-s STACK [STACK ...]]".
std::string usage_item(const OptionRow& row);

/// The known sites, offered for -t/--site and at the site prompt; any other name is taken too.
std::vector<std::string> known_sites();

}  // namespace pctl
