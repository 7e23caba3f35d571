#pragma once

// How git is run for the local clone of the compose repository: the address it is given, how the
// credentials of that address reach it, and how long it may take.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/processes.h"

namespace pctl {

/// The time-out of the clone, in seconds, when PORTAINERCTL_MAX_TIMEOUT gives no shorter one.
inline constexpr int kCloneTimeoutSeconds = 120;

/// The variables of git's environment that hold the credentials of an http(s) address.
inline constexpr const char* kGitUsernameVariable = "PORTAINERCTL_GIT_USERNAME";
inline constexpr const char* kGitPasswordVariable = "PORTAINERCTL_GIT_PASSWORD";

/// A compose repository's address split into what git may store and show, and what it may not.
struct GitAddress {
  /// What git is given: an http(s) address without its user information; any other address
  /// without its password (the user there is the ssh login, and stays).
  std::string address;
  /// The user name of an http(s) address, percent-decoded.
  std::optional<std::string> username;
  /// The password of the address (of an http(s) one percent-decoded, of another as written).
  std::optional<std::string> password;
};

/// |address| split. The user information of a URL is what comes between "://" and the last "@"
/// of its authority, or, when its authority holds none, of the address, so a password holding an
/// unencoded "/", "?" or "#" stays in it; of an scp-like address ([user[:password]@]host:path),
/// what comes before the last "@" ahead of the first "/".
GitAddress git_address(std::string_view address);

/// The command line and options of git for the clone.
struct GitCloneCommand {
  std::vector<std::string> argv;
  ProcessOptions options;
};

/// git clone of |address| into |folder|, given |timeout_seconds|: git gives up when the transfer
/// moves fewer than 256 bytes a second for that long, and is killed when it runs twice as long.
/// Its environment keeps it from asking on the terminal; the user name and password of an http(s)
/// address reach it through its environment and a credential command that only reads them from
/// there, with the user's credential programs cleared for the run, so they are neither on the
/// command line nor stored in the clone's .git/config. A user name without a password reaches it
/// as configuration in its environment (credential.username), for the user's own credential
/// programs to find its password.
GitCloneCommand git_clone_command(std::string_view address, const std::string& folder,
                                  int timeout_seconds);

}  // namespace pctl
