/*
 * Reads .env text into an array of {"name", "value"} objects, finds the first entry that is not
 * valid UTF-8, and rewrites a few values in place. parse_env_text cuts the text into lines and
 * passes each to add_entry, which keeps only lines holding "=". first_entry_not_utf8 expects
 * string "name" and "value" members, as parse_env_text makes them.
 */
#include "portainer/stacks/env_file.h"

#include "util/utf8.h"

namespace pctl {
namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

void add_entry(Json& entries, std::string_view line) {
  // A "#" counts only as the very first byte: "  #x=1" is no comment and gives the name "  #x".
  if (line.empty() || line.front() == '#' || is_blank(line)) return;
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  entries.push_back(Json{{"name", std::string(line.substr(0, equals))},
                         {"value", std::string(line.substr(equals + 1))}});
}

}  // namespace

Json parse_env_text(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  Json entries = Json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    add_entry(entries, text.substr(start, end - start));
    // CR LF is one break: for "a\r\nb" the CR at 1 moves end to 2, so the next line starts at 3; a
    // lone CR or LF ends a line by itself.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return entries;
}

std::optional<std::string> first_entry_not_utf8(const Json& entries) {
  for (const Json& entry : entries) {
    const std::string& name = entry["name"].get_ref<const std::string&>();
    const std::string& value = entry["value"].get_ref<const std::string&>();
    if (first_invalid_utf8(name) != std::string::npos ||
        first_invalid_utf8(value) != std::string::npos) {
      return name;
    }
  }
  return std::nullopt;
}

void apply_env_overrides(Json& entries, const EnvOverrides& overrides) {
  for (Json& entry : entries) {
    const std::string name = entry.value("name", "");
    // RESTART changes only on "m-server" and without telling on_override; elsewhere it keeps its
    // value.
    if (name == "RESTART") {
      if (overrides.endpoint_name == "m-server") entry["value"] = "always";
    } else if (name == "HW_MODE" || name == "HW_MODE1" || name == "HW_MODE2") {
      if (overrides.on_override) overrides.on_override(name);
      entry["value"] = overrides.hw_mode ? "hw" : "cpu";
    } else if (name == "LOGGING") {
      if (overrides.on_override) overrides.on_override(name);
      entry["value"] = overrides.log_mode ? "journald" : "syslog";
    }
  }
}

}  // namespace pctl
