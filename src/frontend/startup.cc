#include "frontend/startup.h"

#include "frontend/actions.h"
#include "frontend/interrupt.h"
#include "frontend/options.h"
#include "frontend/prompting.h"
#include "frontend/update_check.h"
#include "frontend/version.h"
#include "platform/platform.h"
#include "run/certificate_bundles.h"
#include "run/exit.h"
#include "run/settings.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace pctl {
namespace {

/// --base shows this when PORTAINER_URL is unset; the client never reads --base.
constexpr const char* kBasePlaceholder = "https://127.0.0.1:9443/api";

constexpr std::string_view kLogSetting = "PORTAINERCTL_LOG";

std::string render_config_for_pause(const Config& config) {
  std::string text = "Configuration:\n";
  for (const auto& [key, value] : config.entries()) {
    // The file's lines are environment variables too, so it may hold a credential.
    text += "  " + key + "=" + shown_setting_value(key, render_config_value(value)) + "\n";
  }
  return text + "Press ENTER to continue...";
}

}  // namespace

void clear_screen(Platform& platform) {
  // Clearing only makes sense on a terminal; piped output stays free of escape sequences.
  if (!platform.terminal.output_is_terminal()) return;
  try {
    platform.processes.run({"clear"});
  } catch (const ProcessError&) {
    // A machine without "clear" just keeps its screen.
  }
}

std::unique_ptr<SecretStore> setup_vault(Platform& platform, const Settings& settings) {
  const std::string& address = settings.vault_address;
  std::optional<std::string> token = settings.vault_token;
  if (!token) {
    TextAnswer answer = platform.terminal.ask_secret("Valult root token : ");
    if (answer.end == DialogEnd::kInterrupted) end_run_interrupted(platform.console);
    if (answer.end != DialogEnd::kAccepted) {
      throw FatalError("No Vault token: set VAULT_TOKEN or type the token at the prompt.",
                       kExitUsage);
    }
    token = std::move(answer.text);
  }
  // Vault answers a request without a token with "missing client token": say it here, before
  // anything is sent.
  if (token->empty()) {
    throw FatalError(
        "The Vault token is empty: set VAULT_TOKEN to the token, or type it at the "
        "prompt.");
  }
  SecretStoreOptions options{settings.vault_ca_file ? settings.vault_ca_file : settings.ca_file,
                             settings.vault_pins, settings.vault_namespace};
  std::unique_ptr<SecretStore> store = platform.secret_stores.connect(address, *token, options);
  bool valid = false;
  try {
    valid = store->token_is_valid();
  } catch (const SecretStoreError& e) {
    throw FatalError(e.what());
  }
  if (!valid) {
    const std::string refusal = store->refusal();
    throw FatalError("Failed to authenticate with Vault" + (refusal.empty() ? "" : ": " + refusal));
  }
  platform.console.out("Connected to Vault\n");
  return store;
}

void copy_options_into_config(const Args& args, Config& config) {
  if (args.site) config.set("PORTAINER_SITE", *args.site);
  if (args.endpoint_id) config.set("PORTAINER_ENDPOINT_ID", *args.endpoint_id);
  if (args.stack) config.set("PORTAINER_STACK", *args.stack);
  config.set("PORTAINER_DEPLOY_MODE", args.deploy_mode);
  if (args.stack_mode) config.set("PORTAINER_STACK_MODE", *args.stack_mode);
}

void refuse_unknown_action(const Args& args) {
  if (!args.action || find_action(*args.action) != nullptr) return;
  std::string names;
  for (const Action& action : action_table()) {
    if (!names.empty()) names += ", ";
    names += action.name;
  }
  throw FatalError(
      "Unknown action \"" + printable_text(*args.action) + "\"; the actions are: " + names + ".",
      kExitUsage);
}

Session run_startup(const std::vector<std::string>& words, Platform& platform) {
  // Before any prompt can make the terminal raw: a SIGTERM, SIGHUP or SIGQUIT at the Vault
  // token prompt gives it back too. SIGINT follows the start-up's own steps (below).
  install_termination_handler(platform);
  // A script reads the listing from standard output; everything else goes to standard error,
  // from the configuration lines on.
  if (names_long_flag(words, "--json")) platform.console.set_messages_to_err(true);
  Session session;
  Paths paths = read_paths(platform.env);
  session.config = load_config(paths.config, platform);

  std::string base_default = read_portainer_url(platform.env).value_or(kBasePlaceholder);
  auto parsed = parse_command_line(words, base_default);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    if (exit->code == 0) {
      platform.console.out(exit->text);
    } else {
      platform.console.err(exit->text);
    }
    throw ExitRequest{exit->code};
  }
  session.args = std::move(std::get<Args>(parsed));
  Args& args = session.args;
  refuse_unknown_action(args);
  refuse_check_outside_update_actions(args);
  refuse_wait_outside_watched_actions(args);
  // A bad setting ends the run before anything is contacted.
  session.settings = read_settings(platform.env, std::move(paths));
  check_certificate_bundles(session.settings, platform.files);
  if (session.settings.timeout_limit) platform.http.limit_timeouts(*session.settings.timeout_limit);
  // A log that would be refused ends the run here, before anything is contacted or written.
  try {
    platform.log.check(session.settings.paths.log);
  } catch (const FileRefused& e) {
    throw FatalError(refused_file_line(kLogSetting, e), kExitUsage);
  }
  // The command line and the settings are accepted: from here on the run writes its files. The
  // log comes first, before anything is contacted, so that it records why a run failed (a
  // configuration file that cannot be written too).
  try {
    platform.log.open(session.settings.paths.log);
  } catch (const FileRefused& e) {
    throw FatalError(refused_file_line(kLogSetting, e), kExitUsage);
  } catch (const FileError& e) {
    throw FatalError(std::string(e.what()) + "; set PORTAINERCTL_LOG to a writable file.");
  }
  platform.log.debug("using debug logging");
  platform.log.info("script started");
  save_loaded_config(session.config, session.settings.paths.config, platform);

  platform.console.out(std::string("Running version: ") + kVersion + "\n");
  platform.console.out("Environment: " + args.site.value_or("(no --site given)") + "\n");

  session.secret_store = setup_vault(platform, session.settings);
  args.client = session.secret_store.get();

  copy_options_into_config(args, session.config);
  update_configs(session.config, session.settings.paths.config, platform);

  install_interrupt_handler(platform);
  // After the handler: Ctrl-C at this pause ends the run as at every other one.
  if (args.debug) platform.terminal.read_line(render_config_for_pause(session.config));
  clear_screen(platform);
  return session;
}

}  // namespace pctl
