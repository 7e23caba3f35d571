#include "portainer/stacks/git_clone_command.h"

#include <algorithm>
#include <cctype>

#include "platform/http/http.h"
#include "util/text.h"

namespace pctl {
namespace {

/// The end of the scheme of a URL ("http" of "http://..."), npos when |address| is no URL.
std::size_t scheme_end(std::string_view address) {
  const std::size_t end = address.find("://");
  if (end == std::string_view::npos || end == 0) return std::string_view::npos;
  const bool scheme_characters = std::all_of(
      address.begin(), address.begin() + static_cast<std::ptrdiff_t>(end),
      [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  return scheme_characters && std::isalpha(static_cast<unsigned char>(address[0]))
             ? end
             : std::string_view::npos;
}

/// Where the user information of |address| begins and where its "@" is; nothing when it has none.
struct UserInfo {
  std::size_t start = 0;
  std::size_t at = 0;
};

std::optional<UserInfo> user_info_of(std::string_view address, std::size_t start) {
  const std::size_t authority_end = std::min(address.find_first_of("/?#", start), address.size());
  const std::size_t at = address.substr(0, authority_end).rfind('@');
  if (at != std::string_view::npos && at >= start) return UserInfo{start, at};
  // No "@" in the authority: an "@" further on ends the user information when what comes before
  // it holds a password ("user:pa/ss@host"), not a port ("host:8080/path@x").
  const std::size_t last_at = address.rfind('@');
  if (last_at == std::string_view::npos || last_at < authority_end) return std::nullopt;
  const std::size_t colon = address.find(':', start);
  if (colon == std::string_view::npos || colon > last_at) return std::nullopt;
  const std::string_view after_colon =
      address.substr(colon + 1, std::min(address.find_first_of("/?#", colon), last_at) - colon - 1);
  const bool port =
      !after_colon.empty() && std::all_of(after_colon.begin(), after_colon.end(),
                                          [](unsigned char c) { return std::isdigit(c); });
  if (port) return std::nullopt;
  return UserInfo{start, last_at};
}

bool is_http(std::string_view scheme) {
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "http" || lower == "https";
}

}  // namespace

GitAddress git_address(std::string_view address) {
  GitAddress split{std::string(address), std::nullopt, std::nullopt};
  const std::size_t scheme = scheme_end(address);
  std::optional<UserInfo> info;
  if (scheme != std::string_view::npos) {
    info = user_info_of(address, scheme + 3);
  } else {
    const std::size_t slash = std::min(address.find('/'), address.size());
    const std::size_t at = address.substr(0, slash).rfind('@');
    if (at != std::string_view::npos) info = UserInfo{0, at};
  }
  if (!info) return split;
  const std::string_view user_info = address.substr(info->start, info->at - info->start);
  const std::size_t colon = user_info.find(':');
  const std::string_view user = user_info.substr(0, colon);
  const std::string_view before(address.substr(0, info->start));
  const std::string_view after(address.substr(info->at + 1));
  if (scheme != std::string_view::npos && is_http(address.substr(0, scheme))) {
    split.address = std::string(before).append(after);
    split.username = percent_decode(user);
    if (colon != std::string_view::npos)
      split.password = percent_decode(user_info.substr(colon + 1));
    return split;
  }
  if (colon == std::string_view::npos) return split;
  split.address = std::string(before).append(user).append("@").append(after);
  split.password = std::string(user_info.substr(colon + 1));
  return split;
}

GitCloneCommand git_clone_command(std::string_view address, const std::string& folder,
                                  int timeout_seconds) {
  const GitAddress split = git_address(address);
  GitCloneCommand command;
  command.argv = {"git", "-c", "http.lowSpeedLimit=" + std::to_string(kMinimumBytesPerSecond), "-c",
                  "http.lowSpeedTime=" + std::to_string(timeout_seconds)};
  ProcessOptions& options = command.options;
  options.environment.emplace_back("GIT_TERMINAL_PROMPT", "0");
  if (split.username && split.password) {
    // The credential command prints what git's environment holds, for "get" only: git's "store"
    // and "erase" go nowhere, and the emptied list keeps the user's own credential programs from
    // storing the password.
    command.argv.insert(command.argv.end(),
                        {"-c", "credential.helper=", "-c",
                         std::string("credential.helper=!f() { test \"$1\" = get && printf "
                                     "'username=%s\\npassword=%s\\n' \"$") +
                             kGitUsernameVariable + "\" \"$" + kGitPasswordVariable + "\"; }; f"});
    options.environment.emplace_back(kGitUsernameVariable, *split.username);
    options.environment.emplace_back(kGitPasswordVariable, *split.password);
  } else if (split.username) {
    // A user name alone: the user's own credential programs may know its password, and are
    // asked with it, given as configuration in git's environment.
    options.environment.emplace_back("GIT_CONFIG_COUNT", "1");
    options.environment.emplace_back("GIT_CONFIG_KEY_0", "credential.username");
    options.environment.emplace_back("GIT_CONFIG_VALUE_0", *split.username);
  }
  command.argv.insert(command.argv.end(), {"clone", "--quiet", "--", split.address, folder});
  options.deadline = std::chrono::seconds(2 * timeout_seconds);
  return command;
}

}  // namespace pctl
