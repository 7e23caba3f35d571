/*
 * Reads and checks the environment settings of a run into one Settings record at start-up, with
 * helpers for pin lists, on/off switches and the image-check mode. Each bad value throws
 * FatalError with the usage status, naming the setting and quoting the value through
 * printable_text. Number settings go through whole_number_setting with their ranges, and the
 * passwords among the settings are registered for masking before the record is returned.
 */
#include "run/settings.h"

#include <cstdint>
#include <string>

#include "platform/http/http.h"
#include "platform/http/key_pins.h"
#include "platform/os/env.h"
#include "platform/secrets/vault.h"
#include "run/exit.h"
#include "run/whole_number_setting.h"
#include "util/secret_values.h"
#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

std::string setting_or(const Env& env, const std::string& name, const char* fallback) {
  auto value = env.get(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

/// The pins setting |name| holds, normalised; "" when it is unset or blank.
std::string pin_setting(const Env& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  // A blank value counts as unset, so whitespace alone turns pinning off rather than failing.
  if (!value || trim(*value).empty()) return "";
  // When the text is not a list of pins there is no value, and the message quotes the value as
  // given, made printable.
  std::optional<std::string> pins = normalized_pins(*value);
  if (!pins) {
    throw FatalError(std::string(name) +
                         " must be one or more pins of the form sha256//<44 characters of "
                         "Base64>, separated by \";\", not \"" +
                         printable_text(*value) + "\".",
                     kExitUsage);
  }
  return *pins;
}

/// An on/off setting: false when it is unset or blank.
bool switch_setting(const Env& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (!value) return false;
  const std::string_view word = trim(*value);
  // Only the exact trimmed words "on" and "off" are accepted, and the match is case-sensitive, so
  // "On" throws.
  if (word.empty() || word == "off") return false;
  if (word == "on") return true;
  throw FatalError(
      std::string(name) + " must be on or off, not \"" + printable_text(*value) + "\".",
      kExitUsage);
}

/// PORTAINERCTL_IMAGE_CHECK: auto when unset or blank.
ImageCheckSetting image_check_setting(const Env& env) {
  std::optional<std::string> value = env.get("PORTAINERCTL_IMAGE_CHECK");
  // Blank and unset both mean auto; the mode words, like the switch words, are matched after
  // trimming and case-sensitively.
  if (!value || trim(*value).empty()) return ImageCheckSetting::kAuto;
  const std::string_view word = trim(*value);
  if (word == "auto") return ImageCheckSetting::kAuto;
  if (word == "engine") return ImageCheckSetting::kEngine;
  if (word == "portainer") return ImageCheckSetting::kPortainer;
  throw FatalError("PORTAINERCTL_IMAGE_CHECK must be auto, engine or portainer, not \"" +
                       printable_text(*value) + "\".",
                   kExitUsage);
}

}  // namespace

std::optional<std::string> read_portainer_url(const Env& env) { return env.get("PORTAINER_URL"); }

SecretValues read_secret_values(const Env& env) {
  SecretValues values;
  // Each slot is filled in kSecretNames order, so values[i] belongs to kSecretNames[i], and unset
  // names stay empty.
  for (std::size_t i = 0; i < kSecretNames.size(); ++i) values[i] = env.get(kSecretNames[i]);
  return values;
}

Paths read_paths(const Env& env) {
  return Paths{setting_or(env, "PORTAINERCTL_CONFIG", kDefaultConfigPath),
               setting_or(env, "PORTAINERCTL_LOG", kDefaultLogPath),
               setting_or(env, "PORTAINERCTL_REPO_DIR", kDefaultRepoDir)};
}

Settings read_settings(const Env& env, Paths paths) {
  Settings settings;
  settings.paths = std::move(paths);
  // An unset or blank setting yields no value, so the field keeps its default.
  if (auto jobs = whole_number_setting(env, "PORTAINERCTL_JOBS", 1, kMaxRequestJobs, "")) {
    settings.request_jobs = static_cast<std::size_t>(*jobs);
  }
  if (auto seconds = whole_number_setting(env, kTimeoutLimitSetting, 1, kMaxTimeoutLimitSeconds,
                                          " of seconds")) {
    settings.timeout_limit = static_cast<int>(*seconds);
  }
  settings.image_check = image_check_setting(env);
  // The default cap is set before the override because max_response_bytes has no initialiser in
  // Settings.
  settings.max_response_bytes = kDefaultMaxBodyBytes;
  if (auto mebibytes =
          whole_number_setting(env, kMaxResponseSetting, 1, kMaxResponseMebibytes, " of MiB")) {
    // Mebibytes become bytes by a shift of 20, so a setting of 4 gives 4 << 20 = 4194304 bytes.
    settings.max_response_bytes = static_cast<std::size_t>(*mebibytes) << 20;
  }
  if (auto seconds = whole_number_setting(env, "PORTAINERCTL_WAIT_SECONDS", 1, kMaxWaitSeconds,
                                          " of seconds")) {
    settings.wait_window_seconds = static_cast<int>(*seconds);
  }
  if (auto seconds =
          whole_number_setting(env, "PORTAINERCTL_WAIT_POLL_SECONDS", 1, 3600, " of seconds")) {
    settings.wait_poll_seconds = static_cast<int>(*seconds);
  }
  // Unlike the window and the poll, the grace may be 0, so a container without a health check
  // counts as up as soon as it runs.
  if (auto seconds =
          whole_number_setting(env, "PORTAINERCTL_WAIT_GRACE_SECONDS", 0, 3600, " of seconds")) {
    settings.wait_grace_seconds = static_cast<int>(*seconds);
  }
  // An empty SSL_CERT_FILE is treated as unset, which leaves ca_file empty so the system's
  // authorities are used.
  if (auto bundle = env.get("SSL_CERT_FILE"); bundle && !bundle->empty())
    settings.ca_file = *bundle;
  settings.portainer_pins = pin_setting(env, kPortainerPinSetting);
  settings.vault_pins = pin_setting(env, kVaultPinSetting);
  settings.gotify_pins = pin_setting(env, kGotifyPinSetting);
  settings.git_url = env.get("PORTAINER_GIT_URL").value_or("");
  settings.repository = {env.get("PORTAINER_REPOSITORY_URL"),
                         env.get("PORTAINER_REPOSITORY_USERNAME"),
                         env.get("PORTAINER_REPOSITORY_PASSWORD")};
  settings.portainer_url = read_portainer_url(env);
  // VAULT_ADDR falls back to the built-in address only when unset; an empty value is kept as it
  // is.
  settings.vault_address = env.get("VAULT_ADDR").value_or(kDefaultVaultAddress);
  settings.vault_token = env.get("VAULT_TOKEN");
  if (auto bundle = env.get("VAULT_CACERT"); bundle && !bundle->empty())
    settings.vault_ca_file = *bundle;
  settings.vault_namespace = env.get("VAULT_NAMESPACE").value_or("");
  settings.portainer_token = env.get("PORTAINER_TOKEN");
  settings.gotify_url = env.get("GOTIFY_URL");
  settings.gotify_token = env.get("GOTIFY_TOKEN");
  settings.opt_out_labels = switch_setting(env, kLabelsSetting);
  // The passwords given as settings are masked by value in whatever the run shows, as git's
  // complaints or a server's answers may quote them in any form.
  if (auto password = address_password(settings.git_url)) {
    // Both the raw and the percent-decoded forms are masked, so a password written p%40ss in the
    // address is masked as given and also as p@ss.
    mask_secret_value(*password);
    mask_secret_value(percent_decode(*password));
  }
  if (settings.repository.password) mask_secret_value(*settings.repository.password);
  return settings;
}

Settings read_settings(const Env& env) { return read_settings(env, read_paths(env)); }

ConsoleSettings read_console_settings(const Env& env) {
  std::optional<std::string> no_color = env.get("NO_COLOR");
  // Colours stay on when NO_COLOR is unset or empty, and comparing the optional with "dumb" is
  // false when TERM is unset.
  return ConsoleSettings{!no_color || no_color->empty(), env.get("TERM") == "dumb"};
}

}  // namespace pctl
