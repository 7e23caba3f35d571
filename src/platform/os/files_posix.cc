#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/errno_text.h"
#include "platform/os/local_platform.h"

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

mode_t mode_for_new_file() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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

namespace {

/// Where a write of |path| lands: the final target when |path| is a symbolic link (a chain of
/// them followed, relative targets taken from the link's directory), else |path| itself.
std::filesystem::path final_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) return target;
    std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) throw FileError("cannot write " + path.string() + ": " + error.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  throw FileError("cannot write " + path.string() + ": too many levels of symbolic links");
}

/// Truncates and rewrites the existing regular file |target| through its own descriptor.
void rewrite_in_place(const std::string& target, const std::string& content,
                      const std::string& path) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      throw FileError("cannot write " + path + ": not a regular file");
    }
    if (::ftruncate(fd, 0) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    write_all(fd, content, path);
    if (::fsync(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
}

}  // namespace

WriteOutcome LocalFiles::write_atomic(const std::string& path, const std::string& content) {
  std::filesystem::path target = final_target(path);
  // A hidden sibling of the target, so the final rename stays within one directory. Built by
  // appending: g++ 12 at -O3 reports a false -Wrestrict for "." + std::string.
  std::string temp_name = ".";
  temp_name += target.filename().string();
  temp_name += ".XXXXXX";
  std::string temp = (target.parent_path() / temp_name).string();
  const std::string target_path = target.string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    int error = errno;
    // A directory the user may not write can still hold a file the user may: rewrite that.
    if ((error == EACCES || error == EPERM || error == EROFS) &&
        ::access(target_path.c_str(), W_OK) == 0) {
      rewrite_in_place(target_path, content, path);
      return WriteOutcome::kRewrittenInPlace;
    }
    std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    throw FileError("cannot write " + path + ": no new file can be made in " + directory + " (" +
                    errno_text(error) + ")");
  }
  try {
    struct stat old {};
    mode_t mode =
        ::stat(target_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : mode_for_new_file();
    if (::fchmod(fd, mode) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    write_all(fd, content, path);
    if (::fsync(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    if (::close(fd) != 0) {
      fd = -1;
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
    fd = -1;
    if (::rename(temp.c_str(), target_path.c_str()) != 0) {
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  return WriteOutcome::kReplaced;
}

void LocalFiles::create_directories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw FileError("cannot create directory " + path + ": " + error.message());
}

std::size_t LocalFiles::remove_all(const std::string& path) {
  std::error_code error;
  auto removed = std::filesystem::remove_all(path, error);
  if (error) throw FileError("cannot remove " + path + ": " + error.message());
  return static_cast<std::size_t>(removed);
}

}  // namespace pctl
