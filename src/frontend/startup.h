#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/config.h"
#include "platform/secrets/secret_store.h"
#include "run/args.h"
#include "run/settings.h"

namespace pctl {

struct Platform;

/// What start-up hands to the rest of the run.
struct Session {
  Settings settings;
  Config config;
  Args args;
  /// The secret store connection; args.client points at it.
  std::unique_ptr<SecretStore> secret_store;
};

/// Connects to the secret store at VAULT_ADDR (or the built-in address) with VAULT_TOKEN, or with
/// a token asked for with a masked prompt, and checks the token, all as |settings| hold them.
/// Prints "Connected to Vault". Throws FatalError when the token is refused, missing or the store
/// cannot be reached.
std::unique_ptr<SecretStore> setup_vault(Platform& platform, const Settings& settings);

/// Copies the options that have a value into the configuration.
void copy_options_into_config(const Args& args, Config& config);

/// Clears the screen with the "clear" program when standard output is a terminal.
void clear_screen(Platform& platform);

/// Ends the run with the usage status when the command line names an action that is none of the
/// action table's, naming those it has.
void refuse_unknown_action(const Args& args);

/// Everything before the action is chosen: configuration, command line, action name; then, once
/// they are accepted (nothing is written before), the configuration file, the log, version and
/// site lines, secret store, configuration update, --debug pause, SIGINT handler, screen clearing.
/// Throws ExitRequest for help (0) and usage errors (2), FatalError for failures.
Session run_startup(const std::vector<std::string>& words, Platform& platform);

}  // namespace pctl
