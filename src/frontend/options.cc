#include "frontend/options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "frontend/modes.h"
#include "frontend/version.h"
#include "util/text.h"

namespace pctl {
namespace {

struct OptionSpec {
  char short_name;  // 0 when there is none
  const char* long_name;
  bool takes_value;
};

const std::vector<OptionSpec>& option_specs() {
  static const std::vector<OptionSpec> options = {
      {'b', "--base", true},        {'t', "--site", true},       {'e', "--endpoint-id", true},
      {'i', "--service-id", true},  {'s', "--stack", true},      {'a', "--action", true},
      {'Z', "--autostart", false},  {'u', "--update", false},    {'D', "--debug", false},
      {'L', "--launcher", false},   {'g', "--gpu", false},       {0, "--timeout", true},
      {'m', "--deploy-mode", true}, {'w', "--stack-mode", true}, {'E', "--excluded", true},
      {'h', "--help", false},       {0, "--version", false},     {0, "--json", false},
      {0, "--yes", false},          {0, "--dry-run", false},     {0, "--check", false}};
  return options;
}

const OptionSpec* find_long(const std::string& name) {
  for (const auto& option : option_specs()) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

const OptionSpec* find_short(char name) {
  for (const auto& option : option_specs()) {
    if (option.short_name == name) return &option;
  }
  return nullptr;
}

bool looks_like_option(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return *end != '\0';  // a negative number is a value
}

std::string option_label(const OptionSpec& option) {
  std::string label = option.short_name != 0 ? std::string("-") + option.short_name + "/" : "";
  return label + option.long_name;
}

/// An option that takes values must be followed by one: the parser library would otherwise take
/// the next option as the value.
void check_values_present(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return;
    if (!looks_like_option(word)) continue;
    const OptionSpec* needs_value = nullptr;
    if (word.rfind("--", 0) == 0) {
      const OptionSpec* option = find_long(word);  // "--x=value" never matches: value attached
      if (option != nullptr && option->takes_value) needs_value = option;
    } else {
      for (std::size_t c = 1; c < word.size(); ++c) {
        const OptionSpec* option = find_short(word[c]);
        if (option == nullptr) break;
        if (option->takes_value) {
          if (c + 1 == word.size()) needs_value = option;
          break;
        }
      }
    }
    if (needs_value != nullptr && (i + 1 == words.size() || looks_like_option(words[i + 1]))) {
      throw std::invalid_argument("argument " + option_label(*needs_value) +
                                  ": expected at least one argument");
    }
  }
}

/// The seconds --timeout gives: decimal digits only, at least 1.
int timeout_seconds(const std::string& text) {
  std::optional<std::int64_t> seconds =
      is_decimal_id_text(text) ? whole_number(text) : std::nullopt;
  if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<int>::max()) {
    throw CLI::ValidationError("argument --timeout: invalid value '" + printable_text(text) +
                               "': a whole number of seconds, at least 1");
  }
  return static_cast<int>(*seconds);
}

/// |text| when it is one of the |valid| values of the option |label|; a usage error otherwise.
std::string checked_mode(const char* label, const std::string& text,
                         const std::vector<std::string>& valid) {
  if (!is_one_of(valid, text)) {
    throw CLI::ValidationError(std::string("argument ") + label + ": invalid value '" +
                               printable_text(text) + "': choose " + choice_text(valid));
  }
  return text;
}

/// "--name=" gives the option the empty value: split it so the parser library does not take the
/// next word as the value instead.
std::vector<std::string> split_empty_attached_values(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  bool options_ended = false;
  for (const auto& word : words) {
    if (word == "--") options_ended = true;
    if (!options_ended && word.size() > 3 && word.rfind("--", 0) == 0 && word.back() == '=' &&
        word.find('=') == word.size() - 1) {
      out.push_back(word.substr(0, word.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(word);
    }
  }
  return out;
}

std::string description() {
  // The description is printed as it stands, quote and trailing blanks included.
  return std::string("Portainer helper - use env vars or pass credentials.\"        \nversion: ") +
         kVersion + "\n    ";
}

/// Builds the parser over |args|; the returned app must not outlive |args|.
std::unique_ptr<CLI::App> build_parser(Args& args, const std::string& base_default) {
  auto app = std::make_unique<CLI::App>(description(), "portainerctl");
  app->get_formatter()->column_width(30);
  args.base = base_default;
  app->add_option("-b,--base", args.base, "Base URL for Portainer (ENV: PORTAINER_URL)");
  app->add_option("-t,--site", args.site, "Site");
  app->add_option("-e,--endpoint-id", args.endpoint_id, "Endpoint ID to limit stack operations");
  app->add_option("-i,--service-id", args.service_id, "Service ID to limit service operations");
  // A repeated list option keeps its last group of values.
  app->add_option_function<std::vector<std::string>>(
         "-s,--stack", [&args](const std::vector<std::string>& v) { args.stack = v; },
         "Stack ID for operations")
      ->expected(1, CLI::detail::expected_max_vector_size)
      ->trigger_on_parse();
  app->add_option("-a,--action", args.action, "Action to perform");
  app->add_flag("-Z,--autostart", args.autostart, "Auto-start created stacks");
  app->add_flag("-u,--update", args.update, "Update service if it exists");
  app->add_flag("-D,--debug", args.debug);
  app->add_flag("-L,--launcher", args.launcher);
  app->add_flag("-g,--gpu", args.gpu);
  // Read as text and checked here: the library would take 010 as octal and 0x10 as hex.
  app->add_option_function<std::string>(
         "--timeout", [&args](const std::string& text) { args.timeout = timeout_seconds(text); },
         "Request timeout seconds")
      ->type_name("INT");
  // Checked here: a value none of the modes would create nothing, or the wrong kind of stack.
  app->add_option_function<std::string>(
         "-m,--deploy-mode",
         [&args](const std::string& text) {
           args.deploy_mode = checked_mode("-m/--deploy-mode", text, deploy_modes());
         },
         "Deploy mode")
      ->type_name("TEXT");
  app->add_option_function<std::string>(
         "-w,--stack-mode",
         [&args](const std::string& text) {
           args.stack_mode = checked_mode("-w/--stack-mode", text, stack_modes());
         },
         "Stack mode")
      ->type_name("TEXT");
  // Each value is a name pattern and reaches the matcher as typed: an option that allows extra
  // arguments would read a value such as "[abc]" as a list, drop the brackets and split it at
  // commas. Without them the library counts an unbounded option as one value, so the bound is
  // the largest count it still takes as a number, and the help says "..." as for --stack.
  app->add_option_function<std::vector<std::string>>(
         "-E,--excluded", [&args](const std::vector<std::string>& v) { args.excluded = v; },
         "Exclude from update")
      ->expected(1, CLI::detail::expected_max_vector_size / 16 - 1)
      ->allow_extra_args(false)
      ->option_text("TEXT ...")
      ->trigger_on_parse();
  // Long only, so the short letters stay free; none is a prefix that makes an old one ambiguous.
  app->add_flag("--version", args.version, "Print the version and exit");
  app->add_flag("--json", args.json,
                "Listings and update statuses as one JSON document on standard output");
  app->add_flag("--yes", args.yes, "Count the delete confirmation as given");
  app->add_flag("--dry-run", args.dry_run, "Print each changing request instead of sending it");
  app->add_flag("--check", args.check, "Update actions only report; status 3 when outdated");
  for (CLI::Option* option : app->get_options())
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return app;
}

std::string usage_line() {
  return "usage: portainerctl [-h] [-b BASE] [-t SITE] [-e ENDPOINT_ID] [-i SERVICE_ID]\n"
         "                    [-s STACK [STACK ...]] [-a ACTION] [-Z] [-u] [-D] [-L] [-g]\n"
         "                    [--timeout TIMEOUT] [-m DEPLOY_MODE] [-w STACK_MODE]\n"
         "                    [-E EXCLUDED [EXCLUDED ...]] [--version] [--json] [--yes]\n"
         "                    [--dry-run] [--check]\n";
}

}  // namespace

std::vector<std::string> expand_long_option_prefixes(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  bool options_ended = false;
  for (const auto& word : words) {
    if (options_ended || word.rfind("--", 0) != 0 || word == "--") {
      if (word == "--") options_ended = true;
      out.push_back(word);
      continue;
    }
    auto equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string rest = equals == std::string::npos ? "" : word.substr(equals);
    std::vector<std::string> matches;
    for (const auto& option : option_specs()) {
      std::string candidate = option.long_name;
      if (candidate == name) {
        matches = {candidate};
        break;
      }
      if (candidate.rfind(name, 0) == 0) matches.push_back(candidate);
    }
    if (matches.size() > 1) {
      std::string list;
      for (const auto& m : matches) list += (list.empty() ? "" : ", ") + m;
      throw std::invalid_argument("ambiguous option: " + name + " could match " + list);
    }
    out.push_back(matches.size() == 1 ? matches.front() + rest : word);
  }
  return out;
}

std::variant<Args, CommandLineExit> parse_command_line(const std::vector<std::string>& words,
                                                       const std::string& base_default) {
  Args args;
  auto app = build_parser(args, base_default);
  try {
    std::vector<std::string> expanded =
        split_empty_attached_values(expand_long_option_prefixes(words));
    check_values_present(expanded);
    // CLI11 takes its arguments last-first.
    std::vector<std::string> reversed(expanded.rbegin(), expanded.rend());
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CommandLineExit{0, app->help()};
  } catch (const CLI::ExtrasError&) {
    // The library's own message lists the words last-first, as it was handed them.
    std::vector<std::string> extras = app->remaining();
    std::string listed;
    for (const auto& extra : extras) listed += " " + extra;
    std::string what = extras.size() == 1 ? "The following argument was not expected:"
                                          : "The following arguments were not expected:";
    return CommandLineExit{
        2, usage_line() + "portainerctl: error: " + what + printable_text(listed) + "\n"};
  } catch (const CLI::ParseError& e) {
    return CommandLineExit{2, usage_line() + "portainerctl: error: " + e.what() + "\n"};
  } catch (const std::invalid_argument& e) {
    return CommandLineExit{2, usage_line() + "portainerctl: error: " + e.what() + "\n"};
  }
  return args;
}

bool names_long_flag(const std::vector<std::string>& words, const std::string& flag) {
  for (const auto& word : words) {
    if (word == "--") return false;
    if (word.rfind("--", 0) != 0) continue;
    std::vector<std::string> expanded;
    try {
      expanded = expand_long_option_prefixes({word});
    } catch (const std::invalid_argument&) {
      continue;  // an ambiguous prefix is refused by the parser
    }
    if (expanded.front() == flag) return true;
  }
  return false;
}

std::string help_text(const std::string& base_default) {
  Args args;
  return build_parser(args, base_default)->help();
}

}  // namespace pctl
