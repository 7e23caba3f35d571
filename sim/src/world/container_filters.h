#pragma once

#include <map>
#include <set>
#include <string>

#include "world/model.h"

namespace pctl::sim {

/// The filters of GET /containers/json, read like Docker's filters.FromJSON: the current form
/// {"label":{"k=v":true}} or the legacy one {"label":["k=v"]}.
struct ContainerFilters {
  std::map<std::string, std::set<std::string>> fields;

  /// Parses |text|; on failure |error| holds Docker's message ("invalid filter",
  /// "invalid filter 'foo'", ...).
  static bool parse(const std::string& text, ContainerFilters& filters, std::string& error);

  /// True when |container| passes every filter this simulator applies (label, name, id,
  /// status, is-task); other accepted filters do not narrow the list.
  bool accepts(const Container& container) const;
};

}  // namespace pctl::sim
