#include "frontend/options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "frontend/option_table.h"
#include "frontend/version.h"
#include "util/text.h"

namespace pctl {
namespace {

bool takes_value(const OptionRow& row) { return row.kind != OptionKind::kFlag; }

bool looks_like_option(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return *end != '\0';  // a negative number is a value
}

/// An option that takes values must be followed by one: the parser library would otherwise take
/// the next option as the value.
void check_values_present(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return;
    if (!looks_like_option(word)) continue;
    const OptionRow* needs_value = nullptr;
    if (word.rfind("--", 0) == 0) {
      // "--x=value" never matches: the value is attached.
      const OptionRow* option = find_long_option(word);
      if (option != nullptr && takes_value(*option)) needs_value = option;
    } else {
      for (std::size_t c = 1; c < word.size(); ++c) {
        const OptionRow* option = find_short_option(word[c]);
        if (option == nullptr) break;
        if (takes_value(*option)) {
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

/// Runs |set|, a row's setter; its refusal becomes the parser library's usage error.
template <typename Set>
void run_setter(Set set) {
  try {
    set();
  } catch (const std::invalid_argument& refused) {
    throw CLI::ValidationError(refused.what());
  }
}

std::string names_of(const OptionRow& row) {
  std::string names = row.short_name != 0 ? std::string("-") + row.short_name + "," : "";
  return names + row.long_name;
}

void add_option(CLI::App& app, Args& args, const OptionRow& row) {
  const std::string names = names_of(row);
  switch (row.kind) {
    case OptionKind::kFlag:
      if (row.flag == nullptr) {
        app.set_help_flag(names, row.description);
      } else {
        app.add_flag(names, args.*row.flag, row.description);
      }
      return;
    case OptionKind::kOneValue:
      app.add_option_function<std::string>(
             names,
             [&args, set = row.set_value](const std::string& text) {
               run_setter([&] { set(args, text); });
             },
             row.description)
          ->type_name(row.value_name);
      return;
    case OptionKind::kManyValues: {
      CLI::Option* option =
          app.add_option_function<std::vector<std::string>>(
                 names,
                 [&args, set = row.set_values](const std::vector<std::string>& values) {
                   run_setter([&] { set(args, values); });
                 },
                 row.description)
              ->option_text(std::string(row.value_name) + " ...")
              ->trigger_on_parse();  // a repeated list option keeps its last group of values
      if (row.values_as_typed) {
        // An option that allows extra arguments would read "[abc]" as a list, drop the brackets
        // and split it at commas. Without them the library counts an unbounded option as one
        // value, so the bound is the largest count it still takes as a number.
        option->expected(1, CLI::detail::expected_max_vector_size / 16 - 1)
            ->allow_extra_args(false);
      } else {
        option->expected(1, CLI::detail::expected_max_vector_size);
      }
      return;
    }
  }
}

/// Builds the parser over |args|; the returned app must not outlive |args|.
std::unique_ptr<CLI::App> build_parser(Args& args, const std::string& base_default) {
  auto app = std::make_unique<CLI::App>(description(), "portainerctl");
  app->get_formatter()->column_width(30);
  app->footer("See portainerctl(1) for the actions, the settings and the exit statuses.");
  args.base = base_default;
  for (const OptionRow& row : option_table()) add_option(*app, args, row);
  for (CLI::Option* option : app->get_options())
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return app;
}

/// The usage line: the options in table order, wrapped at 78 columns under the first one.
std::string usage_line() {
  const std::string lead = "usage: portainerctl ";
  const std::string indent(lead.size(), ' ');
  std::string text = lead;
  std::size_t column = lead.size();
  bool line_empty = true;
  for (const OptionRow& row : option_table()) {
    const std::string item = usage_item(row);
    if (!line_empty && column + 1 + item.size() > 78) {
      text += "\n" + indent;
      column = indent.size();
      line_empty = true;
    }
    if (!line_empty) {
      text += ' ';
      ++column;
    }
    text += item;
    column += item.size();
    line_empty = false;
  }
  return text + "\n";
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
    for (const auto& option : option_table()) {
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
