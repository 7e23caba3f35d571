/*
 * Reads request bodies with Go's encoding/json behaviour. go_decode first runs go_syntax_error so
 * that syntax errors carry Go's wording, and only then parses with nlohmann. GoStruct wraps a
 * decoded object and reads fields by case-insensitive name; instead of throwing, it records the
 * first type mismatch in error_, so callers read every field they need and check error() at the
 * end. nested and pairs create child GoStructs whose path_ prefixes their field names in errors.
 * go_atoi and parse_uuid reproduce the results and error texts of strconv.Atoi and the UUID
 * library.
 */
#include "go/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <sstream>

#include "go/json_syntax.h"
#include "util/text.h"

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

// Only these four characters count as JSON whitespace; anything else, such as a form feed, counts
// as content.
bool only_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

GoDecoded go_decode(std::string_view body) {
  GoDecoded result;
  // This check has to come before the scanner, which would report "unexpected EOF" for an empty
  // body instead of Go's "EOF".
  if (only_space(body)) {
    result.error = "EOF";
    return result;
  }
  result.error = go_syntax_error(body);
  if (!result.error.empty()) return result;
  // nlohmann reads one value from the stream and leaves any trailing text unread.
  std::istringstream in{std::string(body)};
  try {
    in >> result.value;  // stops after the first value, like json.Decoder
  } catch (const Json::exception& e) {
    result.error = e.what();  // only for what Go's scanner accepts and nlohmann does not
    result.value = nullptr;
  }
  return result;
}

std::string_view go_json_kind(const Json& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

// short_name_ is the part after the last dot, so "stacks.composeStackFromGitRepositoryPayload"
// becomes "composeStackFromGitRepositoryPayload". A null value gives an empty object with no error
// and present_ false; any other non-object records the error, and later reads return zero values.
GoStruct::GoStruct(const Json& value, std::string type_name) : type_name_(std::move(type_name)) {
  const std::size_t dot = type_name_.rfind('.');
  short_name_ = dot == std::string::npos ? type_name_ : type_name_.substr(dot + 1);
  if (value.is_object()) {
    object_ = value;
    present_ = true;
  } else if (value.is_null()) {
    object_ = Json::object();
  } else {
    object_ = Json::object();
    error_ = "json: cannot unmarshal " + std::string(go_json_kind(value)) +
             " into Go value of type " + type_name_;
  }
}

// There is no break, so a later match replaces an earlier one: with {"name":"a","Name":"b"},
// find("name") returns "b".
const Json* GoStruct::find(std::string_view field) const {
  const Json* found = nullptr;
  for (const auto& [key, value] : object_.items()) {
    if (equal_ignoring_case(key, field)) found = &value;
  }
  return found;
}

// Later mismatches are ignored, so error_ keeps the first. The field is named short_name_ + "." +
// path_ + field.
void GoStruct::mismatch(std::string_view field, const Json& value, std::string_view go_type) {
  if (!error_.empty()) return;
  error_ = "json: cannot unmarshal " + std::string(go_json_kind(value)) + " into Go struct field " +
           short_name_ + "." + path_ + std::string(field) + " of type " + std::string(go_type);
}

std::string GoStruct::string(std::string_view field) {
  const Json* value = find(field);
  // An absent or null member gives the zero value and records nothing; the same holds for the
  // other readers.
  if (value == nullptr || value->is_null()) return "";
  if (!value->is_string()) {
    mismatch(field, *value, "string");
    return "";
  }
  return value->get<std::string>();
}

bool GoStruct::boolean(std::string_view field) {
  const Json* value = find(field);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) {
    mismatch(field, *value, "bool");
    return false;
  }
  return value->get<bool>();
}

std::int64_t GoStruct::integer(std::string_view field) {
  const Json* value = find(field);
  if (value == nullptr || value->is_null()) return 0;
  // A fractional number such as 1.5 fails this test and reports "number ... of type int".
  if (!value->is_number_integer()) {
    mismatch(field, *value, "int");
    return 0;
  }
  return value->get<std::int64_t>();
}

std::vector<std::string> GoStruct::strings(std::string_view field) {
  std::vector<std::string> list;
  const Json* value = find(field);
  if (value == nullptr || value->is_null()) return list;
  if (!value->is_array()) {
    mismatch(field, *value, "[]string");
    return list;
  }
  for (const Json& item : *value) {
    // A null element becomes "" as in Go; any other non-string records a mismatch and is skipped,
    // so the list comes out shorter.
    if (item.is_string()) {
      list.push_back(item.get<std::string>());
    } else if (item.is_null()) {
      list.emplace_back();
    } else {
      mismatch(field, item, "string");
    }
  }
  return list;
}

std::vector<std::int64_t> GoStruct::integers(std::string_view field) {
  std::vector<std::int64_t> list;
  const Json* value = find(field);
  if (value == nullptr || value->is_null()) return list;
  if (!value->is_array()) {
    mismatch(field, *value, "[]int");
    return list;
  }
  for (const Json& item : *value) {
    if (item.is_number_integer()) {
      list.push_back(item.get<std::int64_t>());
    } else {
      mismatch(field, item, "int");
    }
  }
  return list;
}

Json GoStruct::pairs(std::string_view field) {
  Json list = Json::array();
  const Json* value = find(field);
  if (value == nullptr || value->is_null()) return list;
  if (!value->is_array()) {
    mismatch(field, *value, "[]portainer.Pair");
    return list;
  }
  for (const Json& item : *value) {
    // For field "Env", a bad element's error reads "Pair.Env.name"; the first such error is copied
    // up only if this struct has none yet.
    GoStruct pair(item, "portainer.Pair");
    pair.path_ = path_ + std::string(field) + ".";
    const std::string name = pair.string("name");
    const std::string text = pair.string("value");
    if (!pair.error().empty() && error_.empty()) error_ = pair.error();
    list.push_back({{"name", name}, {"value", text}});
  }
  return list;
}

GoStruct GoStruct::nested(std::string_view field, std::string type_name) {
  const Json* value = find(field);
  // An absent member is read as null, giving an empty inner struct with no error. The outer struct
  // records a mismatch only when the member exists and the inner struct rejected it, naming the
  // field with the inner type's full name.
  GoStruct inner(value == nullptr ? Json() : *value, std::move(type_name));
  inner.path_ = path_ + std::string(field) + ".";
  if (!inner.error().empty() && error_.empty() && value != nullptr) {
    mismatch(field, *value, inner.type_name_);
  }
  return inner;
}

bool go_atoi(std::string_view text, int& value, std::string& error) {
  std::string_view digits = text;
  // std::from_chars does not accept '+', so it is stripped by hand; the check below then rejects
  // "+-5".
  const bool plus = !digits.empty() && digits[0] == '+';
  if (plus) digits.remove_prefix(1);
  long long parsed = 0;
  auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  const bool syntax_ok = !digits.empty() && !(plus && digits[0] == '-') &&
                         code != std::errc::invalid_argument &&
                         end == digits.data() + digits.size();
  // Trailing characters, as in "12a", fail the end check and report invalid syntax. "99999999999"
  // parses as a long long but exceeds int, so it reports out of range.
  if (!syntax_ok) {
    error = "strconv.Atoi: parsing \"" + std::string(text) + "\": invalid syntax";
    return false;
  }
  if (code == std::errc::result_out_of_range || parsed > std::numeric_limits<int>::max() ||
      parsed < std::numeric_limits<int>::min()) {
    error = "strconv.Atoi: parsing \"" + std::string(text) + "\": value out of range";
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

bool parse_uuid(std::string_view text, std::string& canonical, std::string& error) {
  std::string_view body = text;
  // The urn:uuid: prefix is compared ignoring case and only at total length 45. Braces count only
  // at length 38, and their 36-character inside is then checked like a plain canonical form.
  if (body.size() == 45 && equal_ignoring_case(body.substr(0, 9), "urn:uuid:")) {
    body.remove_prefix(9);
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
  }
  std::string hex;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (body[i] == '-')) {
        error = "uuid: incorrect UUID format in string \"" + std::string(text) + "\"";
        return false;
      }
      if (!dash_place) hex += body[i];
    }
  } else if (body.size() == 32) {
    hex = std::string(body);
  } else {
    // The reported length is that of the original text, not the stripped body.
    error = "uuid: incorrect UUID length " + std::to_string(text.size()) + " in string \"" +
            std::string(text) + "\"";
    return false;
  }
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      error = "uuid: invalid UUID format";
      return false;
    }
    // Hex digits are lower-cased, then regrouped as 8-4-4-4-12 with dashes.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  canonical = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
              hex.substr(16, 4) + "-" + hex.substr(20);
  return true;
}

}  // namespace pctl::sim
