/*
 * Keeps one head commit per repository branch key in the model, creates it on first use and moves
 * it forward deterministically.
 */
#include "world/git_commits.h"

#include <algorithm>

namespace pctl::sim {

std::string repository_branch(const std::string& url, const std::string& reference) {
  std::string trimmed = url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // For example, url "org/repo//" with reference "main" gives "org/repo#main"; with no reference
  // it gives "org/repo".
  return reference.empty() ? trimmed : trimmed + "#" + reference;
}

std::string repository_branch_of(const Json& git_config) {
  if (!git_config.is_object()) return "";
  return repository_branch(git_config.value("URL", ""), git_config.value("ReferenceName", ""));
}

std::string branch_head(Model& model, const std::string& branch) {
  auto found = model.repository_heads.find(branch);
  if (found == model.repository_heads.end()) {
    // Creating a head draws from the model's id sequence, so the order in which branches are first
    // named shifts the ids handed out later.
    found = model.repository_heads.emplace(branch, model.ids.hex40()).first;
  }
  return found->second;
}

std::string advance_repository_head(Model& model, const std::string& branch) {
  const std::string parent = branch_head(model, branch);
  // The new head depends only on the branch and its parent, not on the id sequence, so the same
  // history gives the same commits in every run.
  const std::string next = stable_hex("commit:" + branch + ":after:" + parent, 40);
  model.repository_heads[branch] = next;
  return next;
}

bool is_commit_id(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace pctl::sim
