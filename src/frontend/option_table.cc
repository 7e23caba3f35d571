/*
 * Defines the single table of command-line options, in help order, from which the parser, prefix
 * expansion, usage line and help are built, plus lookups and the ways an option's names are
 * printed. Each row that takes a value carries a function that stores it in Args. The timeout and
 * mode setters check the text first and throw std::invalid_argument with the whole error line,
 * which the parser turns into a usage error. The table is built on first call, and each lookup
 * walks it in order, so the first matching row is returned.
 */
#include "frontend/option_table.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "frontend/actions.h"
#include "frontend/modes.h"
#include "util/text.h"

namespace pctl {
namespace {

using K = OptionKind;

/// The seconds --timeout gives: decimal digits only, at least 1. Read as text and checked here:
/// a number parser would take 010 as octal and 0x10 as hex.
int timeout_seconds(const std::string& text) {
  // Text that is not all decimal digits (a sign, a space, "0x10") is refused before any
  // conversion, leaving seconds empty.
  std::optional<std::int64_t> seconds =
      is_decimal_id_text(text) ? whole_number(text) : std::nullopt;
  // "0" fails the lower bound; the upper bound keeps the cast below lossless, so 2147483648 with a
  // 32-bit int is refused rather than wrapped.
  if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("argument --timeout: invalid value '" + printable_text(text) +
                                "': a whole number of seconds, at least 1");
  }
  return static_cast<int>(*seconds);
}

/// |text| when it is one of the |valid| values of the option |label|. A value none of the modes
/// names would create nothing, or the wrong kind of stack.
std::string checked_mode(const char* label, const std::string& text,
                         const std::vector<std::string>& valid) {
  // The match is exact, so "Git" or " git" is refused, and the message ends, for example, with
  // "choose git, upload or file".
  if (!is_one_of(valid, text)) {
    throw std::invalid_argument(std::string("argument ") + label + ": invalid value '" +
                                printable_text(text) + "': choose " + choice_text(valid));
  }
  // The accepted text is returned unchanged.
  return text;
}

// The completion words for -a/--action, in action_table's order, so each action there is offered.
std::vector<std::string> action_names() {
  std::vector<std::string> names;
  for (const auto& action : action_table()) names.push_back(action.name);
  return names;
}

}  // namespace

// These names are only offered as completion words; the --site setter stores any text.
std::vector<std::string> known_sites() { return {"portainer", "port"}; }

const std::vector<OptionRow>& option_table() {
  // A function-local static: it is built on first use and shared by every caller. Fields a row
  // leaves out take the OptionRow defaults, such as short_name 0 for --timeout.
  static const std::vector<OptionRow> table = {
      {.short_name = 'h', .long_name = "--help", .description = "Print this help message and exit"},
      {.short_name = 'b',
       .long_name = "--base",
       .value_name = "URL",
       .description = "Base URL for Portainer (ENV: PORTAINER_URL)",
       .kind = K::kOneValue,
       .set_value = [](Args& args, const std::string& text) { args.base = text; }},
      {.short_name = 't',
       .long_name = "--site",
       .value_name = "SITE",
       .description = "Site",
       .kind = K::kOneValue,
       .set_value = [](Args& args, const std::string& text) { args.site = text; },
       .completion_words = known_sites},
      {.short_name = 'e',
       .long_name = "--endpoint-id",
       .value_name = "ENDPOINT",
       .description = "Endpoint ID to limit stack operations",
       .kind = K::kOneValue,
       .set_value = [](Args& args, const std::string& text) { args.endpoint_id = text; }},
      {.short_name = 'i',
       .long_name = "--service-id",
       .value_name = "ID",
       .description = "Service ID to limit service operations",
       .kind = K::kOneValue,
       .set_value = [](Args& args, const std::string& text) { args.service_id = text; }},
      {.short_name = 's',
       .long_name = "--stack",
       .value_name = "STACK",
       .description = "Stack ID for operations",
       .kind = K::kManyValues,
       .set_values = [](Args& args,
                        const std::vector<std::string>& values) { args.stack = values; }},
      {.short_name = 'a',
       .long_name = "--action",
       .value_name = "ACTION",
       .description = "Action to perform",
       .kind = K::kOneValue,
       .set_value = [](Args& args, const std::string& text) { args.action = text; },
       .completion_words = action_names},
      {.short_name = 'Z',
       .long_name = "--autostart",
       .description = "Auto-start created stacks",
       .flag = &Args::autostart},
      {.short_name = 'u',
       .long_name = "--update",
       .description = "Update service if it exists",
       .flag = &Args::update},
      {.short_name = 'D',
       .long_name = "--debug",
       .description = "Show internal state and pause at a few points",
       .flag = &Args::debug},
      {.short_name = 'L',
       .long_name = "--launcher",
       .description = "Wait for Enter before ending, after the listings and updates",
       .flag = &Args::launcher},
      {.short_name = 'g',
       .long_name = "--gpu",
       .description = "Accepted, no effect",
       .flag = &Args::gpu},
      {.long_name = "--timeout",
       .value_name = "SECONDS",
       .description = "Request timeout seconds",
       .kind = K::kOneValue,
       .set_value = [](Args& args,
                       const std::string& text) { args.timeout = timeout_seconds(text); }},
      {.short_name = 'm',
       .long_name = "--deploy-mode",
       .value_name = "MODE",
       .description = "Deploy mode",
       .kind = K::kOneValue,
       .set_value =
           [](Args& args, const std::string& text) {
             // Runs when the parser hands over the value; a refused mode throws before
             // args.deploy_mode changes.
             args.deploy_mode = checked_mode("-m/--deploy-mode", text, deploy_modes());
           },
       .completion_words = [] { return deploy_modes(); }},
      {.short_name = 'w',
       .long_name = "--stack-mode",
       .value_name = "MODE",
       .description = "Stack mode",
       .kind = K::kOneValue,
       .set_value =
           [](Args& args, const std::string& text) {
             // Same check as the deploy mode, against the stack modes.
             args.stack_mode = checked_mode("-w/--stack-mode", text, stack_modes());
           },
       .completion_words = [] { return stack_modes(); }},
      // Each value is a name pattern and reaches the matcher as typed: "[abc]" is a pattern.
      {.short_name = 'E',
       .long_name = "--excluded",
       .value_name = "PATTERN",
       .description = "Exclude from update",
       .kind = K::kManyValues,
       .set_values = [](Args& args,
                        const std::vector<std::string>& values) { args.excluded = values; },
       .values_as_typed = true},
      // Long only, so the short letters stay free; none is a prefix that makes an older one
      // ambiguous.
      {.long_name = "--version",
       .description = "Print the version and exit",
       .flag = &Args::version},
      {.long_name = "--json",
       .description = "Listings and update statuses as one JSON document on standard output",
       .flag = &Args::json},
      {.long_name = "--yes",
       .description = "Count the delete confirmation as given",
       .flag = &Args::yes},
      {.long_name = "--dry-run",
       .description = "Print each changing request instead of sending it",
       .flag = &Args::dry_run},
      {.long_name = "--check",
       .description = "Update actions only report; status 3 when outdated",
       .flag = &Args::check},
      {.long_name = "--wait",
       .description = "Watch each update, redeploy, start or stop until it took effect",
       .flag = &Args::wait},
      {.long_name = "--rollback",
       .description = "Put back what fails its watch (implies --wait)",
       .flag = &Args::rollback},
  };
  return table;
}

// Exact match only: "--sit" finds no row, so prefixes must already be expanded.
const OptionRow* find_long_option(std::string_view long_name) {
  for (const auto& row : option_table()) {
    if (long_name == row.long_name) return &row;
  }
  return nullptr;
}

const OptionRow* find_short_option(char letter) {
  for (const auto& row : option_table()) {
    // The zero check keeps a letter of 0 from matching the first long-only row, such as --timeout.
    if (row.short_name != 0 && row.short_name == letter) return &row;
  }
  return nullptr;
}

std::string option_label(const OptionRow& row) {
  // Long-only rows get just the long name, "--timeout"; the others get "-t/--site".
  std::string label = row.short_name != 0 ? std::string("-") + row.short_name + "/" : "";
  return label + row.long_name;
}

std::string option_heading(const OptionRow& row) {
  std::string heading = row.short_name != 0 ? std::string("-") + row.short_name + ", " : "";
  heading += row.long_name;
  // A flag ends at its names; a value option adds its value name, "-b, --base URL", and a
  // many-values option also " ...".
  if (row.kind != OptionKind::kFlag) heading += std::string(" ") + row.value_name;
  if (row.kind == OptionKind::kManyValues) heading += " ...";
  return heading;
}

std::string usage_item(const OptionRow& row) {
  // The short form is preferred; a long-only row shows its long name, "[--timeout SECONDS]", and a
  // flag shows just its name, "[-Z]".
  std::string item = row.short_name != 0 ? std::string("-") + row.short_name : row.long_name;
  const std::string value = row.value_name;
  if (row.kind == OptionKind::kOneValue) item += " " + value;
  // For example "[-E PATTERN [PATTERN ...]]".
  if (row.kind == OptionKind::kManyValues) item += " " + value + " [" + value + " ...]";
  return "[" + item + "]";
}

}  // namespace pctl
