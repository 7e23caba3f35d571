#include "platform/os/own_files_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/os/file_trust.h"
#include "platform/os/files.h"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace pctl {
namespace {

constexpr int kMostLinksFollowed = 40;

Ownership ownership_of(const struct stat& info) { return Ownership{info.st_uid, info.st_mode}; }

std::string folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path().string() : ".";
}

void refuse_if(const std::optional<Distrust>& distrust, const std::string& file) {
  if (distrust) throw FileRefused(file, distrust->reason, distrust->remedy);
}

/// Refuses the folder |folder| of |file| when it may not be trusted; checked by name, for the
/// folders of the links on the way (each link is then read while only trusted users may change
/// that folder).
void check_folder_by_name(const std::string& folder, const std::string& file) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;  // the lstat of the link fails as well
  refuse_if(distrust_of_folder(ownership_of(info), folder, ::geteuid()), file);
}

/// The final target of |path|, each link on the way checked with its folder.
std::filesystem::path trusted_link_target(const std::string& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    check_folder_by_name(folder_of(target), path);
    refuse_if(distrust_of_link(ownership_of(info), target.string(), ::geteuid()), path);
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) throw FileError("cannot use " + path + ": " + error.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  throw FileError("cannot use " + path + ": too many levels of symbolic links");
}

}  // namespace

OwnPlace open_own_place(const std::string& path, bool follow_links) {
  OwnPlace place;
  place.file = path;
  const std::filesystem::path target =
      follow_links ? trusted_link_target(path) : std::filesystem::path(path);
  place.target = target.string();
  place.folder = folder_of(target);
  place.name = target.filename().string();
  // O_PATH: a folder the user may search but not list still holds a file the user may use.
  int fd = ::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    place.open_error = errno;
    return place;
  }
  place.folder_fd = Descriptor(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    place.open_error = errno;
    place.folder_fd = Descriptor();
    return place;
  }
  refuse_if(distrust_of_folder(ownership_of(info), place.folder, ::geteuid()), path);
  return place;
}

void check_own_file(const struct stat& info, const std::string& file, const std::string& target) {
  if (S_ISLNK(info.st_mode)) throw FileRefused(file, "it is a symbolic link");
  if (!S_ISREG(info.st_mode)) throw FileRefused(file, "it is not a regular file");
  refuse_if(distrust_of_file(ownership_of(info), target, ::geteuid()), file);
}

void check_own_path(const std::string& path, bool follow_links) {
  OwnPlace place = open_own_place(path, follow_links);
  if (place.folder_fd.get() < 0) return;
  struct stat info {};
  if (::fstatat(place.folder_fd.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  check_own_file(info, path, place.target);
}

}  // namespace pctl
