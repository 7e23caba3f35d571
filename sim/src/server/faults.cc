/*
 * Turns a control API JSON definition into a Fault, checking every member and throwing FaultError
 * on the first bad one, and turns a Fault back into JSON for listing. FaultTable keeps the added
 * faults in insertion order behind one mutex: add gives each an id, and take scans for the first
 * fault matching listener, method and path glob, counts one use on the stored fault and hands back
 * a copy. Exhausted faults stay in the table, so to_json still lists them with their use counts.
 */
#include "server/faults.h"

#include <algorithm>

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

// An absent member and an explicit JSON null are treated alike, so callers fall back to their
// default for both.
const Json* member(const Json& definition, const char* name) {
  auto it = definition.find(name);
  return it == definition.end() || it->is_null() ? nullptr : &*it;
}

// Absent yields |minimum| itself; the bound is checked on the long long value, so "delay_ms": -5
// is rejected rather than narrowed.
int integer_member(const Json& definition, const char* name, int minimum) {
  const Json* value = member(definition, name);
  if (value == nullptr) return minimum;
  if (!value->is_number_integer() || value->get<long long>() < minimum) {
    throw FaultError(std::string("fault member '") + name +
                     "' must be an integer >= " + std::to_string(minimum));
  }
  return value->get<int>();
}

std::string string_member(const Json& definition, const char* name, std::string fallback) {
  const Json* value = member(definition, name);
  if (value == nullptr) return fallback;
  if (!value->is_string()) {
    throw FaultError(std::string("fault member '") + name + "' must be a string");
  }
  return value->get<std::string>();
}

}  // namespace

Fault parse_fault(const Json& definition) {
  static const std::vector<std::string> kKnown = {
      "listener", "method",   "path", "status",  "body",  "content_type",
      "headers",  "delay_ms", "drop", "trickle", "times", "cut_after_bytes"};
  // Rejecting unknown members means a misspelt key such as "delay" fails loudly instead of
  // silently doing nothing.
  if (!definition.is_object()) throw FaultError("a fault is a JSON object");
  for (const auto& [key, value] : definition.items()) {
    if (std::find(kKnown.begin(), kKnown.end(), key) == kKnown.end()) {
      throw FaultError("unknown fault member '" + key + "'");
    }
  }
  Fault fault;
  if (const Json* listener = member(definition, "listener")) {
    // A non-string listener becomes nullopt too, so it gets the same error as an unknown name.
    auto kind = listener->is_string() ? parse_listener(listener->get<std::string>()) : std::nullopt;
    if (!kind) throw FaultError("fault member 'listener' must be portainer, vault or gotify");
    fault.listener = kind;
  }
  // Uppercased so "get" matches the request method "GET"; the "*" wildcard is unchanged by
  // toupper.
  fault.method = string_member(definition, "method", "*");
  std::transform(fault.method.begin(), fault.method.end(), fault.method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  fault.path = string_member(definition, "path", "**");
  if (member(definition, "status")) {
    // integer_member enforces the lower bound of 100; the upper bound is checked here, so 600 is
    // rejected.
    fault.status = integer_member(definition, "status", 100);
    if (*fault.status > 599) throw FaultError("fault member 'status' must be 100 to 599");
  }
  if (const Json* body = member(definition, "body")) {
    // A non-string body is stored as its JSON text, so {"a":1} is sent as that serialized object.
    fault.body = body->is_string() ? body->get<std::string>() : body->dump();
  }
  fault.content_type = string_member(definition, "content_type", fault.content_type);
  if (const Json* headers = member(definition, "headers")) {
    if (!headers->is_object()) throw FaultError("fault member 'headers' must be an object");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) throw FaultError("fault header values must be strings");
      fault.headers.emplace_back(name, value.get<std::string>());
    }
  }
  fault.delay_ms = integer_member(definition, "delay_ms", 0);
  if (const Json* drop = member(definition, "drop")) {
    if (!drop->is_boolean()) throw FaultError("fault member 'drop' must be true or false");
    fault.drop = drop->get<bool>();
  }
  if (const Json* trickle = member(definition, "trickle")) {
    if (!trickle->is_object()) throw FaultError("fault member 'trickle' must be an object");
    Trickle t;
    // chunk_bytes is at least 1, so a trickle always makes progress; interval_ms defaults to 0
    // here, not to the Trickle struct's 50.
    t.chunk_bytes = static_cast<std::size_t>(integer_member(*trickle, "chunk_bytes", 1));
    t.interval_ms = integer_member(*trickle, "interval_ms", 0);
    fault.trickle = t;
  }
  if (member(definition, "cut_after_bytes")) {
    fault.cut_after_bytes =
        static_cast<std::size_t>(integer_member(definition, "cut_after_bytes", 0));
  }
  // When given, times must be at least 1; when absent, remaining stays empty and the fault never
  // runs out.
  if (member(definition, "times")) fault.remaining = integer_member(definition, "times", 1);
  // body, headers and content_type only shape a status answer, so a fault with none of these
  // effects would change nothing.
  if (!fault.status && !fault.drop && fault.delay_ms == 0 && !fault.trickle &&
      !fault.cut_after_bytes) {
    throw FaultError(
        "a fault needs at least one of status, drop, delay_ms, trickle, cut_after_bytes");
  }
  return fault;
}

// Optional members that are unset are written as JSON null rather than omitted.
Json fault_json(const Fault& fault) {
  Json json = {{"id", fault.id},
               {"listener", fault.listener ? Json(listener_name(*fault.listener)) : Json()},
               {"method", fault.method},
               {"path", fault.path},
               {"status", fault.status ? Json(*fault.status) : Json()},
               {"body", fault.body},
               {"content_type", fault.content_type},
               {"delay_ms", fault.delay_ms},
               {"drop", fault.drop}};
  json["headers"] = Json::object();
  for (const auto& [name, value] : fault.headers) json["headers"][name] = value;
  json["trickle"] = fault.trickle ? Json{{"chunk_bytes", fault.trickle->chunk_bytes},
                                         {"interval_ms", fault.trickle->interval_ms}}
                                  : Json();
  json["cut_after_bytes"] = fault.cut_after_bytes ? Json(*fault.cut_after_bytes) : Json();
  json["times"] = fault.remaining ? Json(*fault.remaining) : Json();
  json["used"] = fault.used;
  return json;
}

bool glob_match(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  // Tested before the single star, which would otherwise read "**" as two stars that cannot cross
  // "/".
  if (pattern.substr(0, 2) == "**") {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (glob_match(pattern.substr(2), path.substr(skip))) return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (glob_match(pattern.substr(1), path.substr(skip))) return true;
      if (skip < path.size() && path[skip] == '/') break;
    }
    return false;
  }
  return !path.empty() && pattern[0] == path[0] && glob_match(pattern.substr(1), path.substr(1));
}

// next_id_ is not reset by clear, so ids are never reused.
int FaultTable::add(Fault fault) {
  std::lock_guard lock(mutex_);
  fault.id = next_id_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

std::optional<Fault> FaultTable::take(ListenerKind listener, std::string_view method,
                                      std::string_view path) {
  std::lock_guard lock(mutex_);
  // Insertion order decides: an earlier matching fault with uses left shadows any later one.
  for (Fault& fault : faults_) {
    if (fault.listener && *fault.listener != listener) continue;
    if (fault.method != "*" && fault.method != method) continue;
    if (fault.remaining && *fault.remaining <= 0) continue;
    if (!glob_match(fault.path, path)) continue;
    // The use is counted on the stored fault, so with "times": 2 the first two takes return it and
    // the third skips it.
    if (fault.remaining) --*fault.remaining;
    ++fault.used;
    return fault;
  }
  return std::nullopt;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

Json FaultTable::to_json() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const Fault& fault : faults_) list.push_back(fault_json(fault));
  return list;
}

}  // namespace pctl::sim
