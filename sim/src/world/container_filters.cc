/*
 * Parses a Docker container filter JSON into key-to-value-set pairs and rejects unknown keys and
 * states with Docker's messages. It then tests containers against the subset of filters the
 * simulator evaluates. parse() fills the fields that accepts() reads, and an empty field map
 * accepts every container.
 */
#include "world/container_filters.h"

#include <algorithm>
#include <regex>

#include "go/json.h"

namespace pctl::sim {
namespace {

const std::set<std::string> kAccepted = {"ancestor", "before",    "expose",  "exited", "health",
                                         "id",       "isolation", "is-task", "label",  "name",
                                         "network",  "publish",   "since",   "status", "volume"};
const std::set<std::string> kStates = {"created", "restarting", "running", "removing",
                                       "paused",  "exited",     "dead"};

// In the object form only the flag's type is checked, so {"k=v":false} still adds k=v. A null
// value leaves an empty set under its key.
bool read_fields(const Json& value, ContainerFilters& filters) {
  if (!value.is_object()) return false;
  for (const auto& [key, values] : value.items()) {
    std::set<std::string>& set = filters.fields[key];
    if (values.is_object()) {
      for (const auto& [item, flag] : values.items()) {
        if (!flag.is_boolean()) return false;
        set.insert(item);
      }
    } else if (values.is_array()) {
      for (const Json& item : values) {
        if (!item.is_string()) return false;
        set.insert(item.get<std::string>());
      }
    } else if (!values.is_null()) {
      return false;
    }
  }
  return true;
}

// A bare key needs only the label to exist; "k=v" needs that exact value.
bool label_matches(const Labels& labels, const std::string& filter) {
  const std::size_t equals = filter.find('=');
  const std::string key = filter.substr(0, equals);
  auto it = labels.find(key);
  if (it == labels.end()) return false;
  return equals == std::string::npos || it->second == filter.substr(equals + 1);
}

// The pattern is tried as an exact name, with or without the leading slash, then as a regex
// searched in "/name". An invalid regex matches nothing.
bool name_matches(const std::string& name, const std::string& pattern) {
  const std::string slashed = "/" + name;
  if (slashed == pattern || name == pattern) return true;
  try {
    return std::regex_search(slashed, std::regex(pattern));
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace

bool ContainerFilters::parse(const std::string& text, ContainerFilters& filters,
                             std::string& error) {
  filters.fields.clear();
  if (text.empty()) return true;
  try {
    if (!read_fields(Json::parse(text), filters)) {
      error = "invalid filter";
      return false;
    }
  } catch (const Json::parse_error&) {
    error = "invalid filter";
    return false;
  }
  // fields is ordered, so when several keys are unknown the alphabetically first one is named.
  for (const auto& [key, values] : filters.fields) {
    if (!kAccepted.count(key)) {
      error = "invalid filter '" + key + "'";
      return false;
    }
  }
  if (auto status = filters.fields.find("status"); status != filters.fields.end()) {
    for (const std::string& value : status->second) {
      if (!kStates.count(value)) {
        error = "invalid filter 'status=" + value + "'";
        return false;
      }
    }
  }
  return true;
}

// Every label filter must hold. For name, id, status and is-task one matching value is enough, and
// an empty set passes; for example, status {running, exited} accepts both states. An id filter
// matches by prefix, and any is-task value other than "true" selects non-task containers.
bool ContainerFilters::accepts(const Container& c) const {
  auto all_of = [&](const char* key, auto&& test) {
    auto it = fields.find(key);
    return it == fields.end() || std::all_of(it->second.begin(), it->second.end(), test);
  };
  auto any_of = [&](const char* key, auto&& test) {
    auto it = fields.find(key);
    return it == fields.end() || it->second.empty() ||
           std::any_of(it->second.begin(), it->second.end(), test);
  };
  const bool is_task = c.labels.count("com.docker.swarm.task.id") > 0;
  return all_of("label", [&](const std::string& f) { return label_matches(c.labels, f); }) &&
         any_of("name", [&](const std::string& p) { return name_matches(c.name, p); }) &&
         any_of("id", [&](const std::string& p) { return c.id.rfind(p, 0) == 0; }) &&
         any_of("status", [&](const std::string& s) { return s == c.state; }) &&
         any_of("is-task", [&](const std::string& v) { return (v == "true") == is_task; });
}

}  // namespace pctl::sim
