/*
 * Resolves container and service references the way the Docker Engine does, trying exact matches
 * before id prefixes, and reads Docker's loose boolean query values.
 */
#include "world/docker_lookup.h"

#include "util/text.h"

namespace pctl::sim {

Container* find_container(Endpoint& endpoint, const std::string& reference) {
  if (reference.empty()) return nullptr;
  // Only the name match drops a leading slash; the full-id match uses the reference exactly as
  // given.
  const std::string name = reference.front() == '/' ? reference.substr(1) : reference;
  for (Container& c : endpoint.containers) {
    if (c.id == reference) return &c;
  }
  for (Container& c : endpoint.containers) {
    if (c.name == name) return &c;
  }
  Container* found = nullptr;
  for (Container& c : endpoint.containers) {
    if (c.id.rfind(reference, 0) == 0) {
      // A second prefix hit makes the reference ambiguous, and an ambiguous reference finds
      // nothing rather than the first hit.
      if (found != nullptr) return nullptr;
      found = &c;
    }
  }
  return found;
}

Service* find_service(Endpoint& endpoint, const std::string& reference) {
  if (reference.empty()) return nullptr;
  for (Service& s : endpoint.services) {
    if (s.id == reference || s.name == reference) return &s;
  }
  Service* found = nullptr;
  for (Service& s : endpoint.services) {
    if (s.id.rfind(reference, 0) == 0) {
      if (found != nullptr) return nullptr;
      found = &s;
    }
  }
  return found;
}

bool docker_bool(const std::string& value) {
  const std::string lower = to_lower(value);
  return !(lower.empty() || lower == "0" || lower == "no" || lower == "false" || lower == "none");
}

}  // namespace pctl::sim
