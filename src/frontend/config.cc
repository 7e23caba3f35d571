/*
 * Reads, renders and writes the KEY=VALUE configuration file. load_config checks the file's
 * ownership, parses its lines into an ordered Config, warns when others may read credentials and
 * exports every entry to the environment; with no file it builds the Config from defaults, each
 * overridden by its environment variable. update_configs writes the startup form (upper-case keys,
 * no final newline) and write_prompt_form the prompt form (keys as stored, newline after each).
 * Both go through write_config_file, which refuses line breaks and skips a write whose text the
 * file holds already.
 */
#include "frontend/config.h"

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "run/exit.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace pctl {
namespace {

std::string to_upper_ascii(std::string text) {
  // Only a to z shift by 32 ('e' 101 becomes 'E' 69); every other byte, UTF-8 included, passes
  // through, so the result does not depend on the locale.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  });
  return text;
}

// For entries a=1 and b=2, the startup form gives "A=1\nB=2" and the prompt form gives
// "a=1\nb=2\n".
std::string render_lines(const Config& config, bool keys_in_capitals, bool newline_after_each) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : config.entries()) {
    if (!newline_after_each && !first) out += '\n';
    first = false;
    out += keys_in_capitals ? to_upper_ascii(key) : key;
    out += '=';
    out += render_config_value(value);
    if (newline_after_each) out += '\n';
  }
  return out;
}

/// One line per entry is what the file format can hold: a CR, LF or NUL inside a key or value
/// would start a line of its own (a setting nobody chose) on the next read.
void check_single_line_entries(const Config& config, const std::string& path) {
  for (const auto& [key, value] : config.entries()) {
    if (holds_line_break_or_nul(key) || holds_line_break_or_nul(render_config_value(value))) {
      throw FatalError("Cannot write the configuration file " + path + ": the value of " +
                       printable_text(key) +
                       " holds a line break or NUL character, which the file cannot hold.");
    }
  }
}

constexpr std::string_view kConfigSetting = "PORTAINERCTL_CONFIG";

/// True when |path| already holds exactly |content|.
bool already_holds(const Files& files, const std::string& path, const std::string& content) {
  // A file that cannot be read counts as not holding the content, so the write is tried and
  // reports the error.
  try {
    return files.exists(path) && files.read_own(path).content == content;
  } catch (const FileError&) {
    return false;  // the write that follows says why
  }
}

/// The keys of |config| that hold a credential (their names say so, as for the --debug display)
/// with a value, joined by ", ".
std::string credential_keys(const Config& config) {
  std::string keys;
  for (const auto& [key, value] : config.entries()) {
    // Skips keys whose name marks no secret, and secret keys with an empty value, so an empty
    // password line raises no warning.
    if (!names_a_secret(key) || render_config_value(value).empty()) continue;
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return keys;
}

/// True when the file was written; false when it held |content| already.
bool write_config_file(const Config& config, const std::string& path, const std::string& content,
                       Platform& platform) {
  // Checked before the comparison and the write, so a value with a line break never reaches the
  // disk.
  check_single_line_entries(config, path);
  // Every start writes the configuration twice, most often the very text the file holds: that
  // file is left as it is, without the flush to disk that makes a replacement safe.
  if (already_holds(platform.files, path, content)) return false;
  try {
    // write_atomic reports when it had to rewrite in place because the directory takes no new
    // file; that is logged at debug level only.
    if (platform.files.write_atomic(path, content) == WriteOutcome::kRewrittenInPlace) {
      platform.log.debug("The directory of " + path +
                         " takes no new file: the configuration was rewritten in place");
    }
  } catch (const FileRefused& e) {
    // A refused file, unlike a failed write, ends the run with the usage status and the refusal's
    // remedy.
    throw FatalError(refused_file_line(kConfigSetting, e), kExitUsage);
  } catch (const FileError& e) {
    throw FatalError("Cannot write the configuration file " + path + " (" + e.what() +
                     "); set PORTAINERCTL_CONFIG to a writable file.");
  }
  return true;
}

}  // namespace

std::string refused_file_line(std::string_view setting, const FileRefused& refused) {
  // With setting S, what() W and remedy R the line reads "S: W; R, or set S to another file.";
  // with no remedy it reads "S: W; set S to another file.".
  std::string line = std::string(setting) + ": " + refused.what() + "; ";
  if (!refused.remedy().empty()) line += refused.remedy() + ", or ";
  return line + "set " + std::string(setting) + " to another file.";
}

const ConfigValue* Config::find(std::string_view key) const {
  // Linear, first match; set keeps keys unique, so the first match is the only one.
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::optional<std::string> Config::text(std::string_view key) const {
  const ConfigValue* value = find(key);
  if (value == nullptr) return std::nullopt;
  return render_config_value(*value);
}

std::optional<std::string> Config::text_any_case(std::string_view key) const {
  // Exact match first; otherwise the first entry whose key matches ignoring ASCII case, so
  // "portainer_site" finds a stored "PORTAINER_SITE".
  if (auto exact = text(key)) return exact;
  const std::string wanted = to_upper_ascii(std::string(key));
  for (const auto& [stored, value] : entries_) {
    if (to_upper_ascii(stored) == wanted) return render_config_value(value);
  }
  return std::nullopt;
}

void Config::set(const std::string& key, ConfigValue value) {
  // An existing key is replaced where it stands and a new key is appended, so a rewrite keeps the
  // file's order.
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

const std::vector<ConfigDefault>& config_defaults() {
  // With no file, load_config sets each row's key from the environment variable of that name, or
  // else its default.
  static const std::vector<ConfigDefault> defaults = {
      {"endpoint_id", "PORTAINER_ENDPOINT_ID", "vm01"},
      {"stack", "PORTAINER_STACK", "my_stack"},
      {"deploy_mode", "PORTAINER_DEPLOY_MODE", "git"},
      {"autostart", "PORTAINER_AUTOSTART", "True"},
      {"stack_mode", "PORTAINER_STACK_MODE", "swarm"},
      {"site", "PORTAINER_SITE", "portainer"},
  };
  return defaults;
}

std::string config_key_for_field(std::string_view field) {
  // "endpoint_id" gives "PORTAINER_ENDPOINT_ID".
  return "PORTAINER_" + to_upper_ascii(std::string(field));
}

std::string render_config_value(const ConfigValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // A list {"a","b"} renders as "['a', 'b']"; the elements are not escaped.
  const auto& list = std::get<std::vector<std::string>>(value);
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += list[i];
    out += '\'';
  }
  out += ']';
  return out;
}

std::string render_startup_form(const Config& config) { return render_lines(config, true, false); }

std::string render_prompt_form(const Config& config) { return render_lines(config, false, true); }

ParsedConfig parse_config_text(std::string_view text, const std::string& path) {
  ParsedConfig parsed;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // Using <= also visits the last line when it has no newline; after a final newline one more
  // empty line is visited and skipped. For "A=1\n", the line "A=1" is read, then start equals the
  // size (4), an empty line is skipped and start becomes 5, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    ++line_number;
    start = end + 1;
    // Blank lines and lines whose very first character is '#' are skipped, but they still count
    // toward the line numbers used in warnings.
    if (line.empty() || line.front() == '#' || trim(line).empty()) continue;
    std::size_t equals = line.find('=');
    // A line without '=' or with an empty key is warned about and skipped; the value is everything
    // after the first '=', so "A=b=c" gives "b=c".
    std::string_view key = equals == std::string_view::npos ? "" : trim(line.substr(0, equals));
    if (key.empty()) {
      parsed.warnings.push_back(path + ":" + std::to_string(line_number) +
                                ": ignoring a line that is not KEY=VALUE");
      continue;
    }
    // Values parsed here are always strings, which load_config's std::get<std::string> relies on;
    // a later duplicate key overwrites the earlier one.
    parsed.config.set(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  return parsed;
}

Config load_config(const std::string& path, Platform& platform) {
  // Every line is exported (VAULT_ADDR among them) and the file is rewritten: a file another user
  // put in place or may change is neither read nor written.
  try {
    // Ownership is checked even before the file is known to exist, so a refused path fails the
    // same way whether or not the file is there.
    platform.files.check_own(path);
  } catch (const FileRefused& e) {
    throw FatalError(refused_file_line(kConfigSetting, e), kExitUsage);
  }
  Config config;
  if (platform.files.exists(path)) {
    OwnFile file;
    try {
      file = platform.files.read_own(path);
    } catch (const FileRefused& e) {
      throw FatalError(refused_file_line(kConfigSetting, e), kExitUsage);
    } catch (const FileError& e) {
      throw FatalError("Cannot read the configuration file " + path + " (" + e.what() +
                       "); set PORTAINERCTL_CONFIG to use another file.");
    }
    ParsedConfig parsed = parse_config_text(file.content, path);
    // Warnings go to standard error and parsing goes on.
    for (const auto& warning : parsed.warnings) platform.console.err(warning + "\n");
    if (file.others_may_read) {
      std::string keys = credential_keys(parsed.config);
      if (!keys.empty()) {
        platform.console.err("Warning: others may read " + path + ", which holds " + keys +
                             "; run chmod 600 " + path + "\n");
      }
    }
    // Every entry is exported, known key or not.
    for (const auto& [key, value] : parsed.config.entries()) {
      platform.env.set(key, std::get<std::string>(value));
    }
    config = std::move(parsed.config);
  } else {
    platform.console.out("No " + path + " file found, proceeding with env vars.\n");
    for (const auto& row : config_defaults()) {
      // An environment value wins over the table's default.
      config.set(row.key, platform.env.get(row.key).value_or(row.value));
    }
  }
  return config;
}

void save_loaded_config(const Config& config, const std::string& path, Platform& platform) {
  std::string directory = std::filesystem::path(path).parent_path().string();
  // Directories are created only for a file that does not exist yet; an empty parent means a bare
  // file name, with nothing to create.
  if (!directory.empty() && !platform.files.exists(path)) {
    try {
      platform.files.create_directories(directory);
    } catch (const FileError& e) {
      throw FatalError("Cannot create the directory of the configuration file " + path + " (" +
                       e.what() + "); set PORTAINERCTL_CONFIG to a writable file.");
    }
  }
  update_configs(config, path, platform);
}

void update_configs(const Config& config, const std::string& path, Platform& platform) {
  // Said only of a file that was written: one that held the text already was not.
  if (write_config_file(config, path, render_startup_form(config), platform)) {
    platform.console.out("Configuration written to " + path + "\n");
  }
}

void write_prompt_form(const Config& config, const std::string& path, Platform& platform) {
  // The result is ignored: the prompt form is written without a message.
  write_config_file(config, path, render_prompt_form(config), platform);
}

}  // namespace pctl
