#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/os/errno_text.h"
#include "platform/os/local_platform.h"
#include "platform/os/real_path.h"
#include "platform/os/signal_cleanup.h"

namespace pctl {
namespace {

/// Inside the clone's .git folder, which git never fills from the repository's content.
constexpr const char* kMarker = "/.git/portainerctl-clone";
constexpr const char* kMarkerText =
    "portainerctl made this clone of the compose repository; create_stack replaces it.\n";

/// |path| without trailing slashes ("/" stays), so a symbolic link there is the link itself.
std::string normalised(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_kind(const std::string& path, mode_t kind) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0 && (entry.st_mode & S_IFMT) == kind;
}

bool is_marked_clone(const std::string& path) {
  return is_kind(path + "/.git", S_IFDIR) && is_kind(path + kMarker, S_IFREG);
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

/// Refuses the folders whose loss would hurt most, whatever they hold.
void refuse_special_folder(const std::string& path) {
  std::optional<std::string> real = real_path(path);
  if (!real) return;
  if (*real == "/") throw CloneFolderRefused("is the root folder");
  if (std::optional<std::string> current = real_path(".")) {
    if (*current == *real) throw CloneFolderRefused("is the current folder");
    if (lies_inside(*current, *real)) throw CloneFolderRefused("holds the current folder");
  }
  const std::string home = home_folder();
  if (std::optional<std::string> real_home = home.empty() ? std::nullopt : real_path(home)) {
    if (*real_home == *real) throw CloneFolderRefused("is the home folder");
    if (lies_inside(*real_home, *real)) throw CloneFolderRefused("holds the home folder");
  }
}

/// In a folder everyone may write (like /tmp), another user can plant an entry: as ssh does with
/// key files, one the user does not own is not used.
void refuse_foreign_entry(const std::string& path, const struct stat& entry) {
  if (entry.st_uid == ::geteuid()) return;
  std::optional<std::string> parent = real_path(parent_of(path));
  struct stat folder {};
  if (!parent || ::stat(parent->c_str(), &folder) != 0) return;
  if ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0) {
    throw CloneFolderRefused("belongs to another user (uid " + std::to_string(entry.st_uid) +
                             ") in the shared folder " + *parent);
  }
}

std::string made_folder(std::string pattern, const std::string& what) {
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw FileError("cannot make a folder for " + what + ": " + errno_text(errno));
  }
  return pattern;
}

void write_marker(const std::string& staged) {
  const std::string marker = staged + kMarker;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("cannot write " + marker + ": " + errno_text(errno));
  const std::string text = kMarkerText;
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int write_error = written < 0 ? errno : EIO;
  const bool closed = ::close(fd) == 0;
  if (written != static_cast<ssize_t>(text.size())) {
    throw FileError("cannot write " + marker + ": " + errno_text(write_error));
  }
  if (!closed) throw FileError("cannot write " + marker + ": " + errno_text(errno));
}

void move(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw FileError("cannot move the new clone to " + to + ": " + errno_text(errno));
  }
}

}  // namespace

CloneFolderState LocalCloneFolders::check(const std::string& given) const {
  const std::string path = normalised(given);
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return CloneFolderState::kNothing;
    throw CloneFolderRefused("cannot be examined (" + errno_text(errno) + ")");
  }
  if (S_ISDIR(entry.st_mode)) refuse_special_folder(path);
  refuse_foreign_entry(path, entry);
  if (S_ISLNK(entry.st_mode)) return CloneFolderState::kLink;
  if (!S_ISDIR(entry.st_mode)) {
    throw CloneFolderRefused("is not a folder, nor a clone made by portainerctl");
  }
  if (!is_marked_clone(path)) throw CloneFolderRefused("is not a clone made by portainerctl");
  return CloneFolderState::kClone;
}

std::string LocalCloneFolders::stage(const std::string& given, bool scratch) {
  if (scratch) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    std::string staged =
        made_folder((temporary / "portainerctl-clone-XXXXXX").string(), "a trial clone");
    note_unfinished_folder(staged);
    return staged;
  }
  const std::string path = normalised(given);
  const std::string parent = parent_of(path);
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) throw FileError("cannot create directory " + parent + ": " + error.message());
  std::string staged = made_folder(path + ".new-XXXXXX", "the clone beside " + path);
  note_unfinished_folder(staged);
  return staged;
}

void LocalCloneFolders::install(const std::string& staged, const std::string& given) {
  const std::string path = normalised(given);
  write_marker(staged);
  switch (check(path)) {
    case CloneFolderState::kNothing:
      move(staged, path);
      forget_unfinished_folder(staged);
      return;
    case CloneFolderState::kLink:
      // rename() puts no folder in a link's place: the link goes first.
      if (::unlink(path.c_str()) != 0) {
        throw FileError("cannot remove the link " + path + ": " + errno_text(errno));
      }
      move(staged, path);
      forget_unfinished_folder(staged);
      return;
    case CloneFolderState::kClone: {
      // The previous clone moves aside into an empty folder (rename() may replace an empty
      // folder), the new one takes its place, then the previous one is removed.
      const std::string aside = made_folder(path + ".old-XXXXXX", "the previous clone");
      if (::rename(path.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        ::rmdir(aside.c_str());
        throw FileError("cannot move the previous clone " + path + ": " + errno_text(error));
      }
      if (::rename(staged.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), path.c_str());
        throw FileError("cannot move the new clone to " + path + ": " + errno_text(error));
      }
      forget_unfinished_folder(staged);
      discard(aside);
      return;
    }
  }
}

void LocalCloneFolders::discard(const std::string& staged) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(staged, ignored);
  forget_unfinished_folder(staged);
}

}  // namespace pctl
