#include "frontend/prompting.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "frontend/modes.h"
#include "frontend/option_table.h"
#include "frontend/stack_catalogue.h"
#include "platform/platform.h"
#include "portainer/api.h"
#include "run/exit.h"
#include "ui/choice.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace pctl {
namespace {

/// What answering a field sets off, besides storing the answer.
enum class AfterAnswer { kNothing, kSwitchSite, kReloadEndpoints };

/// One field the prompting settles: where the command line gives it, where the answer goes, what
/// it completes from and which answers it takes.
struct PromptedField {
  const char* name = "";         // as FieldToAsk names it; PORTAINER_ + it in capitals is the key
  const char* long_option = "";  // the option that gives it on the command line
  bool asked_in_dialog = false;  // the stack selection: a checkbox dialog, stored as a list
  bool (*given)(const Args&) = nullptr;
  std::string (*text)(const Args&) = nullptr;
  void (*store)(Args&, const std::string&) = nullptr;
  std::vector<std::string> (*completion_words)(const PortainerApi&) = nullptr;
  /// The only answers it takes; null when it takes any text but the empty one.
  const std::vector<std::string>& (*valid_answers)() = nullptr;
  AfterAnswer after = AfterAnswer::kNothing;
};

const std::vector<PromptedField>& prompted_fields() {
  static const std::vector<PromptedField> fields = {
      {.name = "site",
       .long_option = "--site",
       .given = [](const Args& args) { return args.site.has_value(); },
       .text = [](const Args& args) { return args.site.value_or(""); },
       .store = [](Args& args, const std::string& value) { args.site = value; },
       .completion_words = [](const PortainerApi&) { return known_sites(); },
       .after = AfterAnswer::kSwitchSite},
      {.name = "endpoint_id",
       .long_option = "--endpoint-id",
       .given = [](const Args& args) { return args.endpoint_id.has_value(); },
       .text = [](const Args& args) { return args.endpoint_id.value_or(""); },
       .store = [](Args& args, const std::string& value) { args.endpoint_id = value; },
       .completion_words = [](const PortainerApi& client) { return client.endpoints_names; },
       .after = AfterAnswer::kReloadEndpoints},
      {.name = "stack",
       .long_option = "--stack",
       .asked_in_dialog = true,
       .given = [](const Args& args) { return args.stack.has_value(); }},
      {.name = "stack_mode",
       .long_option = "--stack-mode",
       .given = [](const Args& args) { return args.stack_mode.has_value(); },
       .text = [](const Args& args) { return args.stack_mode.value_or(""); },
       .store = [](Args& args, const std::string& value) { args.stack_mode = value; },
       .completion_words = [](const PortainerApi&) { return stack_modes(); },
       .valid_answers = stack_modes},
      {.name = "deploy_mode",
       .long_option = "--deploy-mode",
       .given = [](const Args&) { return true; },  // it always has its default
       .text = [](const Args& args) { return args.deploy_mode; },
       .store = [](Args& args, const std::string& value) { args.deploy_mode = value; },
       .completion_words = [](const PortainerApi&) { return deploy_modes(); },
       .valid_answers = deploy_modes},
  };
  return fields;
}

const PromptedField& prompted_field(const std::string& name) {
  for (const auto& field : prompted_fields()) {
    if (name == field.name) return field;
  }
  throw std::logic_error("no prompted field \"" + name + "\"");
}

/// Whether |answer| may be stored for |field|: not empty, and one of its values where it has them.
bool acceptable(const PromptedField& field, const std::string& answer) {
  return !answer.empty() &&
         (field.valid_answers == nullptr || is_one_of(field.valid_answers(), answer));
}

void require_terminal(ActionContext& context, const PromptedField& field,
                      const std::string& label) {
  const OptionRow* option = find_long_option(field.long_option);
  require_terminal(context.platform.terminal,
                   label + " is missing: give it with " + option_label(*option) +
                       " (standard input is not a terminal to ask for it).");
}

std::string render_stack_index(const StackIndex& index) {
  std::string text = "Stacks by endpoint:\n";
  for (const auto& [key, pair] : index) {
    std::vector<std::string> names;
    for (const auto& [name, id] : pair->by_name)
      names.push_back(name + " (" + std::to_string(id) + ")");
    text += "  " + printable_text(key_text(key) + ": " + join(names, ", ")) + "\n";
  }
  return text + "Press ENTER to continue...";
}

/// The stacks the dialog offers for the endpoint |reference|.
std::vector<std::string> stack_candidates(ActionContext& context, const std::string& reference) {
  Platform& platform = context.platform;
  const StackIndex& index = context.client.stacks_all;
  const std::optional<Id> endpoint = context.client.find_endpoint(reference);
  const auto* entry = endpoint ? index.find(Key(*endpoint)) : nullptr;
  if (context.args.action == std::string("create_stack")) {
    std::vector<std::string> candidates = stack_catalogue();
    if (entry == nullptr) {
      platform.console.out("No stacks found for endpoint " + printable_text(reference) + "\n");
      return candidates;
    }
    std::vector<std::string> existing;
    for (const auto& [name, id] : (*entry)->by_name) existing.push_back(name);
    platform.console.out(" >> Existing stacks : " + printable_text(join(existing, ",")) + "\n");
    std::erase_if(candidates, [&](const std::string& name) {
      return std::find(existing.begin(), existing.end(), name) != existing.end();
    });
    return candidates;
  }
  if (context.client._debug) platform.terminal.read_line(render_stack_index(index));
  if (entry == nullptr) {
    platform.console.out("No stacks found for endpoint " + printable_text(reference) + "\n");
    throw ExitRequest{kExitFailure};
  }
  std::vector<std::string> candidates;
  for (const auto& [name, id] : (*entry)->by_name) candidates.push_back(name);
  return candidates;
}

/// The checkbox dialog over the stack candidates; the selection sorted, Pi-hole placed.
std::vector<std::string> ask_stacks(ActionContext& context, const std::string& reference,
                                    PiholePlace pihole_place) {
  std::vector<std::string> candidates = stack_candidates(context, reference);
  // Stack names come from the server: the dialog never hands a control character back.
  for (std::string& name : candidates) name = printable_text(name);
  std::sort(candidates.begin(), candidates.end());
  std::vector<Choice> choices{select_all_row()};
  for (const auto& name : candidates) choices.push_back({name, name});
  CheckboxAnswer answer = context.platform.terminal.checkbox_list(
      "Select Services", "Choose one or more services:", choices);
  if (answer.end == DialogEnd::kInterrupted) end_run_interrupted(context.platform.console);
  if (answer.end == DialogEnd::kCancelled) end_run_cancelled(context.platform.console);

  std::vector<std::string> selection;
  if (selects_all(answer.values)) {
    selection = candidates;
  } else {
    selection = answer.values;
  }
  std::sort(selection.begin(), selection.end());
  auto pihole = std::find(selection.begin(), selection.end(), "pihole");
  if (pihole != selection.end()) {
    selection.erase(pihole);
    if (pihole_place == PiholePlace::kLast) {
      selection.push_back("pihole");
    } else {
      selection.insert(selection.begin(), "pihole");
    }
  }
  context.platform.console.out(" >> Stacks : " + printable_text(join(selection, ",")) + "\n");
  return selection;
}

std::string ask_text(ActionContext& context, const PromptedField& field, const std::string& label,
                     const std::optional<std::string>& default_value) {
  // Only a value the field takes is offered as the default.
  std::optional<std::string> offered =
      default_value && acceptable(field, *default_value) ? default_value : std::nullopt;
  std::string message = " >> " + label;
  message += offered ? " (default=" + *offered + ") : " : " : ";
  // A field is asked again until it gets an answer it takes: an empty value stored would break
  // the next run, and a mode none of the known ones would create nothing.
  while (true) {
    TextAnswer answer = context.platform.terminal.prompt_text(
        message, offered.value_or(""), field.completion_words(context.client));
    if (answer.end == DialogEnd::kInterrupted) end_run_interrupted(context.platform.console);
    if (answer.end == DialogEnd::kCancelled) end_run_cancelled(context.platform.console);
    if (answer.text.empty() && offered) return *offered;
    if (acceptable(field, answer.text)) return answer.text;
  }
}

std::string render_config_line(const Config& config) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : config.entries()) {
    std::string entry = key;
    entry += '=';
    entry += shown_setting_value(key, render_config_value(value));
    entries.push_back(std::move(entry));
  }
  // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict for "{" + std::string.
  std::string line = "{";
  line += join(entries, ", ");
  line += '}';
  return line;
}

}  // namespace

Args& prompt_missing_args(ActionContext& context, const std::vector<FieldToAsk>& fields,
                          PiholePlace pihole) {
  Args& args = context.args;
  Config& config = context.config;
  Platform& platform = context.platform;
  const bool debug = context.client._debug;
  for (const auto& [name, label] : fields) {
    const PromptedField& field = prompted_field(name);
    const std::string key = config_key_for_field(name);
    // Keys are found ignoring case, as the client finds them: a hand-edited file may say
    // portainer_site.
    std::optional<std::string> default_value = config.text_any_case(key);
    if (default_value && default_value->empty()) default_value.reset();
    const std::optional<std::string> configured_site = config.text_any_case("PORTAINER_SITE");
    ConfigValue value;
    if (field.given(args)) {
      value = field.asked_in_dialog ? ConfigValue(*args.stack) : ConfigValue(field.text(args));
    } else {
      require_terminal(context, field, label);
      if (field.asked_in_dialog) {
        // The stacks offered are those of the endpoint the action runs on.
        std::string reference =
            args.endpoint_id.value_or(config.text_any_case("PORTAINER_ENDPOINT_ID").value_or(""));
        std::vector<std::string> selection = ask_stacks(context, reference, pihole);
        args.stack = selection;
        value = selection;
      } else {
        std::string answer = ask_text(context, field, label, default_value);
        field.store(args, answer);
        value = answer;
      }
      if (debug) {
        platform.console.out("Value entered: " + printable_text(render_config_value(value)) + "\n");
      }
      config.set(key, value);
      // The user may have taken a while: the action asks for the stacks afresh.
      context.client.stack_list_may_have_changed();
    }
    const std::string value_as_text = render_config_value(value);
    if (field.after == AfterAnswer::kSwitchSite && value_as_text != configured_site.value_or("")) {
      context.client.get_site(value_as_text);
      if (value_as_text == "portainer") config.set("PORTAINER_ENDPOINT_ID", std::string("m-s"));
      if (value_as_text == "port") config.set("PORTAINER_ENDPOINT_ID", std::string("vm01"));
    }
    if (debug) {
      platform.console.out(
          printable_text(render_config_line(config) + " " + name + " " + value_as_text) + "\n");
    }
    if (field.after == AfterAnswer::kReloadEndpoints &&
        value_as_text != config.text_any_case("PORTAINER_ENDPOINT_ID").value_or("")) {
      platform.console.out("refreshing environment\n");
      context.client.get_endpoints();
    }
  }
  write_prompt_form(config, context.config_path, platform);
  return args;
}

}  // namespace pctl
