/*
 * Turns the owner and mode of a file, a symbolic link or a folder into a reason to refuse it, with
 * a chmod remedy where the user can mend it. Each distrust_of_ function checks the owner first
 * through trusted_owner, then what others may write; nullopt means the entry passes.
 */
#include "platform/os/file_trust.h"

#include <sys/stat.h>

#include <cstdio>

namespace pctl {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string octal_mode(mode_t mode) {
  char text[8];
  // Masking with 07777 drops the type bits, so a regular file of mode 0100664 prints "0664"; four
  // digits and the NUL fit in eight bytes.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string other_owner(uid_t owner) { return "another user (uid " + std::to_string(owner) + ")"; }

}  // namespace

bool trusted_owner(uid_t owner, uid_t user) { return owner == user || owner == 0; }

bool others_may_replace_entries(mode_t mode) {
  // A folder of mode 0775 gives true, while 01777 gives false because the sticky bit is set.
  return (mode & kWritableByOthers) != 0 && (mode & S_ISVTX) == 0;
}

std::optional<Distrust> distrust_of_file(const Ownership& file, const std::string& path,
                                         uid_t user) {
  if (!trusted_owner(file.owner, user)) {
    return Distrust{"it belongs to " + other_owner(file.owner), ""};
  }
  if ((file.mode & kWritableByOthers) != 0) {
    return Distrust{"others may write it (mode " + octal_mode(file.mode) + ")",
                    "run chmod go-w " + path};
  }
  return std::nullopt;
}

std::optional<Distrust> distrust_of_link(const Ownership& link, const std::string& path,
                                         uid_t user) {
  if (trusted_owner(link.owner, user)) return std::nullopt;
  return Distrust{"the symbolic link " + path + " belongs to " + other_owner(link.owner), ""};
}

std::optional<Distrust> distrust_of_folder(const Ownership& folder, const std::string& path,
                                           uid_t user) {
  if (!trusted_owner(folder.owner, user)) {
    return Distrust{"its folder " + path + " belongs to " + other_owner(folder.owner), ""};
  }
  if (others_may_replace_entries(folder.mode)) {
    return Distrust{"others may write its folder " + path + " (mode " + octal_mode(folder.mode) +
                        ", no sticky bit)",
                    folder.owner == user ? "run chmod go-w " + path : ""};
  }
  return std::nullopt;
}

}  // namespace pctl
