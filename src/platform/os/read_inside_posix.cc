#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/os/local_platform.h"
#include "platform/os/real_path.h"

namespace pctl {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

FileError read_error(const std::string& path, int error) {
  return FileError("cannot read " + path + ": " + std::strerror(error));
}

}  // namespace

InsideFile LocalFiles::read_inside(const std::string& root, const std::string& relative,
                                   std::size_t cap) const {
  const std::string path = root + "/" + relative;
  std::optional<std::string> real_root = real_path(root);
  if (!real_root) throw read_error(root, errno);

  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    // A missing entry, or a file on the way where a folder should be: nothing is there.
    if (errno == ENOENT || errno == ENOTDIR) return {InsideStatus::kMissing, {}};
    throw read_error(path, errno);
  }
  std::optional<std::string> real = real_path(path);
  if (!real) {
    // A link to nothing, or a loop of links.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return {InsideStatus::kNotRegular, {}};
    throw read_error(path, errno);
  }
  if (!lies_inside(*real, *real_root)) return {InsideStatus::kOutside, {}};

  // The resolved path is opened without following a link put there since, and without waiting
  // for a writer should it be a pipe; what was opened is then checked, not what was resolved.
  Descriptor file(::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) return {InsideStatus::kOutside, {}};
    throw read_error(path, errno);
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) throw read_error(path, errno);
  if (!S_ISREG(opened.st_mode)) return {InsideStatus::kNotRegular, {}};
  if (static_cast<std::uintmax_t>(opened.st_size) > cap) return {InsideStatus::kTooLarge, {}};

  // Up to one byte more than the cap, so a file that grew (or reports no size) is caught too.
  std::string content;
  char chunk[16384];
  while (content.size() <= cap) {
    const std::size_t wanted = std::min(sizeof chunk, cap + 1 - content.size());
    ssize_t n = ::read(file.get(), chunk, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw read_error(path, errno);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  if (content.size() > cap) return {InsideStatus::kTooLarge, {}};
  return {InsideStatus::kRead, std::move(content)};
}

}  // namespace pctl
