#include "engine/git_checkout.h"

#include <map>
#include <sstream>
#include <vector>

#include "engine/command.h"

namespace pctl::sim {
namespace {

constexpr std::chrono::seconds kCloneTimeLimit{60};

/// The branch or tag name git clone --branch takes.
std::string branch_name(const std::string& reference) {
  for (const std::string prefix : {"refs/heads/", "refs/tags/"}) {
    if (reference.rfind(prefix, 0) == 0) return reference.substr(prefix.size());
  }
  return reference;
}

/// git's first "fatal: " line without that word, else the last line it wrote.
std::string git_complaint(const CommandResult& result) {
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("fatal: ", 0) == 0) return line.substr(7);
  }
  return result.complaint();
}

std::string file_url(const std::string& source) {
  return source.rfind("file://", 0) == 0 ? source : "file://" + source;
}

const std::map<std::string, std::string> kGitEnvironment = {{"GIT_ALLOW_PROTOCOL", "file"},
                                                            {"GIT_TERMINAL_PROMPT", "0"}};

/// The refs ls-remote is asked for, most wanted first: the default branch, the full name, or a
/// branch before a tag of that name.
std::vector<std::string> wanted_refs(const std::string& reference) {
  if (reference.empty()) return {"HEAD"};
  if (reference.rfind("refs/", 0) == 0) return {reference};
  return {"refs/heads/" + reference, "refs/tags/" + reference};
}

}  // namespace

std::string latest_commit(const std::string& source, const std::string& reference,
                          std::string& error) {
  const std::vector<std::string> refs = wanted_refs(reference);
  std::vector<std::string> argv{"git", "ls-remote", "--", file_url(source)};
  for (const std::string& ref : refs) {
    argv.push_back(ref);
    argv.push_back(ref + "^{}");  // patterns match whole names: the peeled tag needs its own
  }
  const CommandResult result = run_command(argv, kGitEnvironment, kCloneTimeLimit);
  if (!result.ok()) {
    error = git_complaint(result);
    return "";
  }
  // "<commit>\t<ref>" lines; an annotated tag also has "<ref>^{}", the commit it points at.
  std::map<std::string, std::string> found;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == 40) found[line.substr(tab + 1)] = line.substr(0, tab);
  }
  for (const std::string& ref : refs) {
    for (const std::string& name : {ref + "^{}", ref}) {
      if (auto hit = found.find(name); hit != found.end()) return hit->second;
    }
  }
  error = "reference not found: " + (reference.empty() ? std::string("HEAD") : reference);
  return "";
}

GitCheckout clone_repository(const std::string& source, const std::string& reference,
                             const std::string& folder) {
  // A plain path would make git copy the whole history and ignore --depth.
  const std::string url = file_url(source);
  std::vector<std::string> argv{"git", "clone", "--quiet", "--depth", "1"};
  if (!reference.empty()) {
    argv.push_back("--branch");
    argv.push_back(branch_name(reference));
  }
  argv.push_back("--");
  argv.push_back(url);
  argv.push_back(folder);
  const CommandResult result = run_command(argv, kGitEnvironment, kCloneTimeLimit);
  GitCheckout checkout;
  if (!result.ok()) {
    checkout.error = git_complaint(result);
    return checkout;
  }
  const CommandResult head =
      run_command({"git", "-C", folder, "rev-parse", "HEAD"}, kGitEnvironment, kCloneTimeLimit);
  if (!head.ok() || head.output.size() < 40) {
    checkout.error = git_complaint(head);
    return checkout;
  }
  checkout.commit = head.output.substr(0, 40);
  return checkout;
}

}  // namespace pctl::sim
