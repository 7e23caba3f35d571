#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/os/files.h"
#include "platform/os/local_platform.h"
#include "platform/os/own_files_posix.h"
#include "util/secret_values.h"

namespace pctl {

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLog::check(const std::string& path) const { check_own_path(path, false); }

void FileLog::open(const std::string& path) {
  // The default place is the shared /tmp: a link planted there is not followed, a FIFO does not
  // block the run, a file another user put there is refused, and a new log is the user's alone.
  OwnPlace place = open_own_place(path, false);
  if (place.folder_fd.get() < 0) {
    throw FileError("cannot open log file " + path + ": " + std::strerror(place.open_error));
  }
  int fd = ::openat(place.folder_fd.get(), place.name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) throw FileRefused(path, "it is a symbolic link");
    // A FIFO without a reader answers a non-blocking open with ENXIO.
    if (error == ENXIO) throw FileRefused(path, "it is not a regular file");
    throw FileError("cannot open log file " + path + ": " + std::strerror(error));
  }
  Descriptor opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw FileError("cannot open log file " + path + ": " + std::strerror(errno));
  }
  check_own_file(info, path, path);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = opened.release();
}

void FileLog::write(LogLevel level, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line =
      format_log_record(local, level, with_secret_values_masked(std::string(message)));
  line += '\n';
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // One write per record: an append of one call lands whole, also when other runs append to the
  // same log at the same time. A buffered stream would split a long record into several.
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the record, not the run
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace pctl
