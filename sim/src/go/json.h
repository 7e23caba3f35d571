#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pctl::sim {

// Request bodies are read the way the real servers (written in Go) read them, so that the
// program under test meets the same leniency and the same error texts: json.Decoder reads the
// first JSON value and ignores what follows; struct fields match member names without regard to
// case, the last matching member winning; unknown members are skipped; null leaves a field
// empty.

struct GoDecoded {
  nlohmann::ordered_json value;
  std::string error;  // empty when the body held a JSON value
  bool ok() const { return error.empty(); }
};

/// Decodes the first JSON value of |body|. Errors read like Go's: "EOF" for an empty body,
/// "unexpected EOF" for a truncated one, "invalid character 'x' looking for beginning of value"
/// for a syntax error (the context words are Go's most common ones, not always the exact ones).
GoDecoded go_decode(std::string_view body);

/// The JSON type name Go's errors use: "string", "number", "bool", "array", "object".
std::string_view go_json_kind(const nlohmann::ordered_json& value);

/// Field access to a decoded object with Go's matching rules. Type mismatches record Go's error
/// text ("json: cannot unmarshal number into Go struct field T.Name of type string", where a
/// nested field is named by its path, "Inner.Outer.Name"); the first one is kept, as Go reports
/// the first.
class GoStruct {
 public:
  /// |type_name| is the Go type as errors print it, e.g.
  /// "stacks.composeStackFromGitRepositoryPayload"; a |value| that is not an object (or null)
  /// records "json: cannot unmarshal array into Go value of type ...".
  GoStruct(const nlohmann::ordered_json& value, std::string type_name);

  /// The last member whose name equals |field| ignoring case, or nullptr.
  const nlohmann::ordered_json* find(std::string_view field) const;

  std::string string(std::string_view field);
  bool boolean(std::string_view field);
  std::int64_t integer(std::string_view field);
  std::vector<std::string> strings(std::string_view field);
  std::vector<std::int64_t> integers(std::string_view field);
  /// A list of {"name","value"} pairs (Portainer's Env); members matched ignoring case.
  nlohmann::ordered_json pairs(std::string_view field);
  /// A nested struct; invalid when the member is absent or null.
  GoStruct nested(std::string_view field, std::string type_name);

  bool present() const { return present_; }
  const std::string& error() const { return error_; }

 private:
  void mismatch(std::string_view field, const nlohmann::ordered_json& value,
                std::string_view go_type);

  nlohmann::ordered_json object_;
  std::string type_name_;
  std::string path_;  // Go names the field by its path from the outermost struct: "AutoUpdate."
  std::string short_name_;
  bool present_ = false;
  std::string error_;
};

/// Go's strconv.Atoi, with its error text ("strconv.Atoi: parsing \"x\": invalid syntax").
bool go_atoi(std::string_view text, int& value, std::string& error);

/// True for a UUID that gofrs/uuid's FromString accepts (canonical, braced, urn:uuid: or 32 hex
/// digits); |canonical| receives the lowercase 36-character form, |error| the library's text.
bool parse_uuid(std::string_view text, std::string& canonical, std::string& error);

}  // namespace pctl::sim
