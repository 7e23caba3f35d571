#include "engine/git_checkout.h"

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

}  // namespace

GitCheckout clone_repository(const std::string& source, const std::string& reference,
                             const std::string& folder) {
  // A plain path would make git copy the whole history and ignore --depth.
  const std::string url = source.rfind("file://", 0) == 0 ? source : "file://" + source;
  std::vector<std::string> argv{"git", "clone", "--quiet", "--depth", "1"};
  if (!reference.empty()) {
    argv.push_back("--branch");
    argv.push_back(branch_name(reference));
  }
  argv.push_back("--");
  argv.push_back(url);
  argv.push_back(folder);
  const CommandResult result = run_command(
      argv, {{"GIT_ALLOW_PROTOCOL", "file"}, {"GIT_TERMINAL_PROMPT", "0"}}, kCloneTimeLimit);
  GitCheckout checkout;
  if (!result.ok()) checkout.error = git_complaint(result);
  return checkout;
}

}  // namespace pctl::sim
