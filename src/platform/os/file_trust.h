#pragma once

// Whether a file that holds the run's settings or records may be trusted: no other user may have
// put it in place, nor change it or swap it for another.

#include <sys/types.h>

#include <optional>
#include <string>

namespace pctl {

/// What the rule looks at of a file, a symbolic link or a folder (as fstat or lstat gives it).
struct Ownership {
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits
};

/// Why a file may not be used, and what mends it.
struct Distrust {
  std::string reason;  // "it belongs to another user (uid 65534)"
  std::string remedy;  // a command that mends it ("run chmod go-w /x/a.conf"), or empty
};

/// Only |user| and root may own what the run trusts: root may change everything anyway.
bool trusted_owner(uid_t owner, uid_t user);

/// A folder of |mode| in which users besides its owner may rename or remove entries: group or
/// others may write it, and it lacks the sticky bit (which, as in /tmp, leaves that to an
/// entry's owner).
bool others_may_replace_entries(mode_t mode);

/// The file |path| itself: another user owns it, or group or others may write it.
std::optional<Distrust> distrust_of_file(const Ownership& file, const std::string& path,
                                         uid_t user);

/// A symbolic link |path| on the way to the file: another user owns it (a link's own mode means
/// nothing).
std::optional<Distrust> distrust_of_link(const Ownership& link, const std::string& path,
                                         uid_t user);

/// The folder |path| that holds the file or a link to it: another user owns it, or group or
/// others may write it and it lacks the sticky bit (with which only an entry's owner may rename
/// or remove it, as in /tmp).
std::optional<Distrust> distrust_of_folder(const Ownership& folder, const std::string& path,
                                           uid_t user);

}  // namespace pctl
