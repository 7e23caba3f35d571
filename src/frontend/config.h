#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os/files.h"

namespace pctl {

struct Platform;

/// The line that ends the run (status 2) when the file that |setting| names is refused: the
/// setting, the path and why, and what to do.
std::string refused_file_line(std::string_view setting, const FileRefused& refused);

/// A configuration value: text, or the list of a stack selection.
using ConfigValue = std::variant<std::string, std::vector<std::string>>;

/// The configuration map: keys in insertion order; replacing a value keeps the key in its place.
class Config {
 public:
  /// The value under exactly |key|, or nullptr.
  const ConfigValue* find(std::string_view key) const;
  /// The text under |key|; a list is rendered as it is written to the file. nullopt when absent.
  std::optional<std::string> text(std::string_view key) const;
  /// Like text(), but when |key| is absent, the first key equal to it ignoring ASCII case.
  std::optional<std::string> text_any_case(std::string_view key) const;
  void set(const std::string& key, ConfigValue value);
  const std::vector<std::pair<std::string, ConfigValue>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, ConfigValue>> entries_;
};

/// One row of the table that fills a new configuration file, in file order.
struct ConfigDefault {
  std::string field;  // the option field, e.g. endpoint_id
  std::string key;    // PORTAINER_ and the field in capitals
  std::string value;  // built-in value
};
const std::vector<ConfigDefault>& config_defaults();

/// "PORTAINER_" and |field| in capitals.
std::string config_key_for_field(std::string_view field);

/// A text as it is; a list as ['a', 'b'] (an empty list as []).
std::string render_config_value(const ConfigValue& value);

/// KEY=VALUE lines with the keys in capitals, joined by line feeds, no line feed after the last.
std::string render_startup_form(const Config& config);
/// KEY=VALUE lines with the keys as stored, each followed by a line feed.
std::string render_prompt_form(const Config& config);

/// The result of reading a configuration file's text.
struct ParsedConfig {
  Config config;
  /// One message per line that was skipped because it holds no "=" (or no key).
  std::vector<std::string> warnings;
};

/// Reads KEY=VALUE lines: lines whose first character is "#" and blank lines are skipped; a line
/// splits at its first "="; key and value lose surrounding whitespace; a repeated key replaces
/// the earlier value. |path| names the file in the warnings.
ParsedConfig parse_config_text(std::string_view text, const std::string& path);

/// Reads |path| (exporting every entry to the environment) or, when it does not exist, builds the
/// configuration from the environment and the built-in defaults. Writes nothing and makes no
/// folder: save_loaded_config does, once the command line has been accepted. Prints its
/// messages, and a warning when others may read a file that holds a credential. Throws
/// FatalError when the file cannot be read, with the usage status when it is refused
/// (Files::check_own).
Config load_config(const std::string& path, Platform& platform);

/// Writes what load_config read back to |path| in the start-up form, making its folder first when
/// it is missing. Throws FatalError as update_configs does, or when the folder cannot be made.
void save_loaded_config(const Config& config, const std::string& path, Platform& platform);

/// Writes |config| to |path| in the start-up form and says so. Throws FatalError, also when a key
/// or value holds CR, LF or NUL or the file is refused (the file is then left as it was).
void update_configs(const Config& config, const std::string& path, Platform& platform);

/// Writes |config| to |path| in the prompt form. Throws FatalError as update_configs does.
void write_prompt_form(const Config& config, const std::string& path, Platform& platform);

}  // namespace pctl
