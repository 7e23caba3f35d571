#include "frontend/prompting.h"

#include "frontend/exit.h"
#include "platform/platform.h"
#include "portainer/api.h"

namespace pctl {
namespace {

/// The option that gives |field| on the command line.
std::string option_for(const std::string& field) {
  if (field == "site") return "-t/--site";
  if (field == "endpoint_id") return "-e/--endpoint-id";
  if (field == "stack") return "-s/--stack";
  if (field == "stack_mode") return "-w/--stack-mode";
  if (field == "deploy_mode") return "-m/--deploy-mode";
  return "--" + field;
}

bool has_value(const Args& args, const std::string& field) {
  if (field == "site") return args.site.has_value();
  if (field == "endpoint_id") return args.endpoint_id.has_value();
  if (field == "stack") return args.stack.has_value();
  if (field == "stack_mode") return args.stack_mode.has_value();
  if (field == "deploy_mode") return true;
  return false;
}

std::string value_text(const Args& args, const std::string& field) {
  if (field == "site") return args.site.value_or("");
  if (field == "endpoint_id") return args.endpoint_id.value_or("");
  if (field == "stack_mode") return args.stack_mode.value_or("");
  if (field == "deploy_mode") return args.deploy_mode;
  return "";
}

}  // namespace

Args& prompt_missing_args(PromptContext& context, const std::vector<FieldToAsk>& fields,
                          const std::optional<std::string>& /*action*/) {
  Args& args = context.args;
  Config& config = context.config;
  for (const auto& [field, label] : fields) {
    std::optional<std::string> configured_site = config.text("PORTAINER_SITE");
    if (!has_value(args, field)) {
      throw FatalError(label + " is missing: give it with " + option_for(field) +
                           " (there is no terminal to ask for it).",
                       kExitUsage);
    }
    std::string value = value_text(args, field);
    if (field == "site" && value != configured_site.value_or("")) {
      context.client.get_site(value);
      if (value == "portainer") config.set("PORTAINER_ENDPOINT_ID", std::string("m-s"));
      if (value == "port") config.set("PORTAINER_ENDPOINT_ID", std::string("vm01"));
    }
    if (field == "endpoint_id" && value != config.text("PORTAINER_ENDPOINT_ID").value_or("")) {
      context.platform.console.out("refreshing environment\n");
      context.client.get_endpoints();
    }
  }
  write_prompt_form(config, context.config_path, context.platform);
  return args;
}

}  // namespace pctl
