#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/local_platform.h"

namespace pctl {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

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

void LocalFiles::write_atomic(const std::string& path, const std::string& content) {
  std::filesystem::path target(path);
  // A hidden sibling of the target, so the final rename stays within one directory. Built by
  // appending: g++ 12 at -O3 reports a false -Wrestrict for "." + std::string.
  std::string temp_name = ".";
  temp_name += target.filename().string();
  temp_name += ".XXXXXX";
  std::string temp = (target.parent_path() / temp_name).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
  try {
    struct stat old {};
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : mode_for_new_file();
    if (::fchmod(fd, mode) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    write_all(fd, content, path);
    if (::fsync(fd) != 0) throw FileError("cannot write " + path + ": " + errno_text(errno));
    if (::close(fd) != 0) {
      fd = -1;
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
    fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      throw FileError("cannot write " + path + ": " + errno_text(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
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
