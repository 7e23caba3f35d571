#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace pctl {

class Env;

inline constexpr const char* kDefaultConfigPath = "/myapps/portainer.conf";
inline constexpr const char* kDefaultLogPath = "/tmp/portainer.log";
inline constexpr const char* kDefaultRepoDir = "/tmp/docker-compose";
inline constexpr const char* kDefaultVaultAddress = "https://127.0.0.1:8200";

inline constexpr std::size_t kDefaultRequestJobs = 10;
inline constexpr std::size_t kMaxRequestJobs = 32;

/// The setting that shortens every request's time-out, in seconds.
inline constexpr const char* kTimeoutLimitSetting = "PORTAINERCTL_MAX_TIMEOUT";
inline constexpr int kMaxTimeoutLimitSeconds = 3600;

/// The setting that caps the size of each Portainer answer, in MiB.
inline constexpr const char* kMaxResponseSetting = "PORTAINERCTL_MAX_RESPONSE_MB";
inline constexpr int kMaxResponseMebibytes = 4096;

/// The settings that pin the key of the Portainer site's server and of the Gotify server
/// (PORTAINERCTL_VAULT_PIN, read by the Vault connector, pins Vault's).
inline constexpr const char* kPortainerPinSetting = "PORTAINERCTL_PORTAINER_PIN";
inline constexpr const char* kGotifyPinSetting = "PORTAINERCTL_GOTIFY_PIN";

/// How a watched change is followed (--wait, and every stack deploy the server answers before it
/// ends): the window in which it must take effect, how often it is looked at, and how long a
/// container without a health check must stay running to count as up.
inline constexpr int kDefaultWaitWindowSeconds = 300;
inline constexpr int kDefaultWaitPollSeconds = 5;
inline constexpr int kDefaultWaitGraceSeconds = 10;
inline constexpr int kMaxWaitSeconds = 86400;

/// The setting that lets opt-out labels exclude containers and services from update runs.
inline constexpr const char* kLabelsSetting = "PORTAINERCTL_LABELS";

/// How the image checks of the update runs are made (PORTAINERCTL_IMAGE_CHECK): kAuto asks
/// Portainer's image-status route and, once it answers 404 (a Community Edition server has no
/// such route), checks through Portainer's Docker proxy for the rest of the run; kEngine always
/// checks through the Docker proxy; kPortainer always asks the route.
enum class ImageCheckSetting { kAuto, kEngine, kPortainer };

/// Where the run keeps its files: PORTAINERCTL_CONFIG, PORTAINERCTL_LOG and
/// PORTAINERCTL_REPO_DIR when set (and not empty), else the built-in places.
struct Paths {
  std::string config;
  std::string log;
  std::string repo_dir;
};

/// The compose repository as Portainer pulls it for a stack created from the repository:
/// PORTAINER_REPOSITORY_URL, PORTAINER_REPOSITORY_USERNAME and PORTAINER_REPOSITORY_PASSWORD (a
/// secret, never shown); none when unset.
struct RepositoryAccess {
  std::optional<std::string> url;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

/// Every setting of a run that comes from the environment and shapes how it talks to Portainer,
/// read and checked once at start-up.
struct Settings {
  Paths paths;
  /// Requests in flight at once: PORTAINERCTL_JOBS (1 to 32; 1 sends one after another).
  std::size_t request_jobs = kDefaultRequestJobs;
  /// The longest any request may wait for data (PORTAINERCTL_MAX_TIMEOUT, 1 to 3600 seconds);
  /// none keeps each request's own time-out.
  std::optional<int> timeout_limit;
  /// PORTAINERCTL_IMAGE_CHECK: auto (unset or blank), engine or portainer.
  ImageCheckSetting image_check = ImageCheckSetting::kAuto;
  /// The cap on each Portainer answer (PORTAINERCTL_MAX_RESPONSE_MB, 1 to 4096 MiB).
  std::size_t max_response_bytes;
  /// PORTAINERCTL_WAIT_SECONDS (1 to 86400), PORTAINERCTL_WAIT_POLL_SECONDS (1 to 3600) and
  /// PORTAINERCTL_WAIT_GRACE_SECONDS (0 to 3600).
  int wait_window_seconds = kDefaultWaitWindowSeconds;
  int wait_poll_seconds = kDefaultWaitPollSeconds;
  int wait_grace_seconds = kDefaultWaitGraceSeconds;
  /// The certificate authorities to trust instead of the system's (SSL_CERT_FILE, when set and
  /// not empty).
  std::optional<std::string> ca_file;
  /// The pins that trust a server by its key, "sha256//<base64>" joined by ';' (empty: none):
  /// PORTAINERCTL_PORTAINER_PIN for the chosen site's server, PORTAINERCTL_VAULT_PIN,
  /// PORTAINERCTL_GOTIFY_PIN.
  std::string portainer_pins;
  std::string vault_pins;
  std::string gotify_pins;
  /// The compose repository (PORTAINER_GIT_URL); empty when unset.
  std::string git_url;
  /// The same repository as Portainer pulls it.
  RepositoryAccess repository;
  /// The address of every site, replacing the built-in ones (PORTAINER_URL); none when unset.
  std::optional<std::string> portainer_url;
  /// Vault: its address (VAULT_ADDR, else the built-in one), the token (VAULT_TOKEN; none: asked
  /// at a terminal; a secret, never shown), the authorities that verify it (VAULT_CACERT, when
  /// set and not empty; else ca_file) and the namespace (VAULT_NAMESPACE; empty: none).
  std::string vault_address = kDefaultVaultAddress;
  std::optional<std::string> vault_token;
  std::optional<std::string> vault_ca_file;
  std::string vault_namespace;
  /// The API key of a site whose key is no Vault secret (PORTAINER_TOKEN); a secret, never shown.
  std::optional<std::string> portainer_token;
  /// Where update notices go (GOTIFY_URL) and the application token they are sent with
  /// (GOTIFY_TOKEN, a secret, never shown); none or empty: no notice is sent.
  std::optional<std::string> gotify_url;
  std::optional<std::string> gotify_token;
  /// Whether a container or service labelled to opt out of image updates (see opt_out_labels.h)
  /// is excluded from update runs as --excluded excludes it (PORTAINERCTL_LABELS on; off,
  /// unset or blank: labels change nothing).
  bool opt_out_labels = false;
};

/// How the console shows text, read before anything else of the run (the configuration file
/// comes later): colours unless NO_COLOR is set and not empty (https://no-color.org); a dumb
/// terminal (TERM=dumb) takes no escape sequence at all.
struct ConsoleSettings {
  bool colours = true;
  bool dumb_terminal = false;
};
ConsoleSettings read_console_settings(const Env& env);

/// PORTAINER_URL as it stands; --help shows it as the default of --base before the other
/// settings are read and checked.
std::optional<std::string> read_portainer_url(const Env& env);

/// The Docker secrets the secrets action creates, in this order. Each value comes from the
/// environment variable of the same name.
inline constexpr std::array<const char*, 5> kSecretNames = {
    "gitea_runner_registration_token", "influxdb2-admin-token", "ha_influxdb2_admin_token",
    "wordpress_db_password", "wordpress_root_db_password"};

/// The value of each of kSecretNames, in that order; none when unset. Secrets, never shown: they
/// are read when the secrets action runs, not kept with the settings.
using SecretValues = std::array<std::optional<std::string>, kSecretNames.size()>;
SecretValues read_secret_values(const Env& env);

/// The paths; reading them never fails.
Paths read_paths(const Env& env);

/// The settings with |paths|. Throws FatalError with the usage exit status, naming the setting,
/// its range and the value, when a number setting holds anything but a whole number in range
/// (unset or blank keeps the default), a pin setting anything but pins, PORTAINERCTL_LABELS
/// anything but on or off, or PORTAINERCTL_IMAGE_CHECK anything but auto, engine or portainer.
Settings read_settings(const Env& env, Paths paths);

/// Both at once (for callers that have no reason to read the paths first).
Settings read_settings(const Env& env);

}  // namespace pctl
