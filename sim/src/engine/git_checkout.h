#pragma once

#include <string>

namespace pctl::sim {

/// What a clone gave: "" in |error| when the work tree is at |folder|.
struct GitCheckout {
  std::string error;
  bool ok() const { return error.empty(); }
};

/// Clones the local repository |source| (a path or a file:// URL) at |reference| (a branch or
/// tag name, "refs/heads/..." or "refs/tags/..." accepted; "" for the repository's HEAD) with a
/// depth of one commit into |folder|, which must not exist yet. git runs without a shell, may use
/// no protocol but file, and never asks for credentials. |error| is git's complaint (its first
/// fatal line).
GitCheckout clone_repository(const std::string& source, const std::string& reference,
                             const std::string& folder);

}  // namespace pctl::sim
