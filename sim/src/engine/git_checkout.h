#pragma once

#include <string>

namespace pctl::sim {

/// What a clone gave: "" in |error| when the work tree is at |folder|, checked out at |commit|
/// (40 hex digits).
struct GitCheckout {
  std::string error;
  std::string commit;
  bool ok() const { return error.empty(); }
};

/// Clones the local repository |source| (a path or a file:// URL) at |reference| (a branch or
/// tag name, "refs/heads/..." or "refs/tags/..." accepted; "" for the repository's HEAD) with a
/// depth of one commit into |folder|, which must not exist yet. git runs without a shell, may use
/// no protocol but file, and never asks for credentials. |error| is git's complaint (its first
/// fatal line).
GitCheckout clone_repository(const std::string& source, const std::string& reference,
                             const std::string& folder);

/// The commit |reference| names in the local repository |source| (as clone_repository reads
/// both), as Portainer asks a repository for its latest commit id (git ls-remote); "" with
/// |error| set when git fails or the reference is not there.
std::string latest_commit(const std::string& source, const std::string& reference,
                          std::string& error);

}  // namespace pctl::sim
