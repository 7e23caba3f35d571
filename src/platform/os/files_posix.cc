#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/os/errno_text.h"
#include "platform/os/local_platform.h"
#include "platform/os/own_files_posix.h"

namespace pctl {
namespace {

void write_all(int fd, const std::string& content, const std::string& path) {
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool LocalFiles::exists(const std::string& path) const {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

std::string LocalFiles::read(const std::string& path) const {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw FileError("cannot read " + path + ": it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot read " + path + ": " + errno_text(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw FileError("cannot read " + path + ": " + errno_text(errno));
  return content.str();
}

void LocalFiles::check_own(const std::string& path) const { check_own_path(path, true); }

OwnFile LocalFiles::read_own(const std::string& path) const {
  OwnPlace place = open_own_place(path, true);
  if (place.folder_fd.get() < 0) {
    throw FileError("cannot read " + path + ": " + errno_text(place.open_error));
  }
  int fd = ::openat(place.folder_fd.get(), place.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // A link here was put in place after the links were followed; a socket cannot be opened.
    if (error == ELOOP) throw FileRefused(path, "it is a symbolic link");
    if (error == ENXIO) throw FileRefused(path, "it is not a regular file");
    throw FileError("cannot read " + path + ": " + errno_text(error));
  }
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw FileError("cannot read " + path + ": " + errno_text(errno));
  check_own_file(info, path, place.target);
  OwnFile read;
  read.others_may_read = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read " + path + ": " + errno_text(errno));
    if (n == 0) break;
    read.content.append(buffer, static_cast<std::size_t>(n));
  }
  return read;
}

namespace {

/// A new file named ".{name}.XXXXXX" in the folder |folder_fd| (a hidden sibling of the target,
/// so the final rename stays within one folder), the user's alone; -1 and errno when none can be
/// made. |temp| receives its name.
int create_temporary_beside(int folder_fd, const std::string& name, std::string& temp) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Built from characters: g++ 12 at -O3 reports a false -Wrestrict for "." + std::string,
    // and for appending |name| to a short string, once inlined into write_atomic.
    temp.assign(1, '.');
    temp.insert(temp.end(), name.begin(), name.end());
    temp.push_back('.');
    for (int i = 0; i < 6; ++i) temp += kLetters[entropy() % (sizeof kLetters - 1)];
    int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

/// Truncates and rewrites the existing regular file of |place| through its own descriptor.
void rewrite_in_place(const OwnPlace& place, const std::string& content) {
  const std::string& path = place.file;
  int fd = ::openat(place.folder_fd.get(), place.name.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  check_own_file(info, path, place.target);
  if (::ftruncate(fd, 0) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  write_all(fd, content, path);
  if (::fsync(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  if (::close(file.release()) != 0) {
    throw FileError("cannot write " + path + ": " + errno_text(errno));
  }
}

}  // namespace

WriteOutcome LocalFiles::write_atomic(const std::string& path, const std::string& content) {
  OwnPlace place = open_own_place(path, true);
  const int folder_fd = place.folder_fd.get();
  if (folder_fd < 0) {
    throw FileError("cannot write " + path + ": no new file can be made in " + place.folder + " (" +
                    errno_text(place.open_error) + ")");
  }
  // The mode of the file replaced (which others may not write, or it is refused), else private.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old {};
  if (::fstatat(folder_fd, place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    check_own_file(old, path, place.target);
    mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw FileError("cannot write " + path + ": " + errno_text(errno));
  }
  std::string temp;
  int fd = create_temporary_beside(folder_fd, place.name, temp);
  if (fd < 0) {
    int error = errno;
    // A directory the user may not write can still hold a file the user may: rewrite that.
    if ((error == EACCES || error == EPERM || error == EROFS) &&
        ::faccessat(folder_fd, place.name.c_str(), W_OK, 0) == 0) {
      rewrite_in_place(place, content);
      return WriteOutcome::kRewrittenInPlace;
    }
    throw FileError("cannot write " + path + ": no new file can be made in " + place.folder + " (" +
                    errno_text(error) + ")");
  }
  try {
    if (::fchmod(fd, mode) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    write_all(fd, content, path);
    if (::fsync(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    if (::close(fd) != 0) {
      fd = -1;
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
    fd = -1;
    if (::renameat(folder_fd, temp.c_str(), folder_fd, place.name.c_str()) != 0) {
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder_fd, temp.c_str(), 0);
    throw;
  }
  return WriteOutcome::kReplaced;
}

void LocalFiles::create_directories(const std::string& path) {
  // Made one by one, so that each new folder is one that others may not write: the file in it
  // would be refused otherwise.
  std::filesystem::path made;
  for (const auto& part : std::filesystem::path(path)) {
    made /= part;
    if (::mkdir(made.c_str(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == 0) continue;
    int error = errno;
    std::error_code ignored;
    if (error == EEXIST && std::filesystem::is_directory(made, ignored)) continue;
    throw FileError("cannot create directory " + path + ": " + errno_text(error));
  }
}

std::size_t LocalFiles::remove_all(const std::string& path) {
  std::error_code error;
  auto removed = std::filesystem::remove_all(path, error);
  if (error) throw FileError("cannot remove " + path + ": " + error.message());
  return static_cast<std::size_t>(removed);
}

}  // namespace pctl
