#pragma once

// The descriptor work behind the rule of file_trust.h, shared by the configuration file
// (LocalFiles) and the log (FileLog): the folder is opened and checked first, then the file is
// opened below that descriptor without following a link and checked through its own descriptor,
// so what is checked is what is read or written.

#include <sys/stat.h>

#include <string>

#include "platform/os/descriptor.h"

namespace pctl {

/// The place of a file: its folder, opened for the *at calls, and the file's name in it.
struct OwnPlace {
  std::string file;    // the path as given, for messages
  std::string target;  // the final target of a chain of symbolic links, else the path
  std::string folder;  // the folder of the target ("." for a bare name)
  std::string name;    // the target's name in the folder
  Descriptor folder_fd;
  int open_error = 0;  // errno when the folder could not be opened (folder_fd is then -1)
};

/// Opens the place of |path|. With |follow_links| a chain of symbolic links at |path| is followed
/// (relative targets taken from the link's folder), each link refused (FileRefused) when it or
/// its folder may not be trusted; without it |path| itself is the target. The target's folder,
/// once open, is refused when it may not be trusted. A folder that cannot be opened is no
/// refusal: open_error says why.
OwnPlace open_own_place(const std::string& path, bool follow_links);

/// Throws FileRefused (naming |file|) when |info|, the target as opened, is no regular file or
/// may not be trusted; |target| is the path the remedy names.
void check_own_file(const struct stat& info, const std::string& file, const std::string& target);

/// Throws FileRefused when the place of |path| (as open_own_place opens it) or what is there may
/// not be trusted (check_own_file); nothing there passes. A folder that cannot be opened, or an
/// entry that cannot be looked at, is no refusal: the read or write that follows says why.
void check_own_path(const std::string& path, bool follow_links);

}  // namespace pctl
