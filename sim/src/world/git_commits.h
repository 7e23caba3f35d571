#pragma once

#include <string>

#include "world/model.h"

namespace pctl::sim {

// The modelled git world, which never clones: each repository branch (URL and reference) has a
// newest commit, its head, and each git stack records the commit it was deployed from
// (GitConfig.ConfigHash). A webhook compares the two, as Portainer asks the repository for its
// latest commit id.

/// The key of a repository branch: the URL without trailing slashes, then "#" and the reference
/// when there is one ("" is the repository's default branch).
std::string repository_branch(const std::string& url, const std::string& reference);
/// The branch a stack's GitConfig names ("" for a stack that is not git-based).
std::string repository_branch_of(const Json& git_config);

/// The branch's head; a branch nothing has named yet gets a commit id of the model's id
/// sequence as its first head.
std::string branch_head(Model& model, const std::string& branch);

/// A new commit on top of the branch's head, which becomes the head; returns it.
std::string advance_repository_head(Model& model, const std::string& branch);

/// True for 40 lowercase hex digits, as a commit id is written.
bool is_commit_id(const std::string& text);

}  // namespace pctl::sim
