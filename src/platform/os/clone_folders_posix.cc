#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/os/errno_text.h"
#include "platform/os/file_trust.h"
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

bool is_shared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

/// Makes the missing folders of |path| writable by the user alone (before the umask), so no
/// other user may put anything in the clone's place there.
void make_folders(const std::string& path) {
  if (path.empty() || path == "/" || path == ".") return;
  struct stat entry {};
  if (::stat(path.c_str(), &entry) == 0) return;
  make_folders(parent_of(path));
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw FileError("cannot create directory " + path + ": " + errno_text(errno));
  }
}

/// How long a run sleeps between tries of the lock of a clone folder another run holds.
constexpr std::chrono::milliseconds kTurnPoll{50};

class LockedTurn : public CloneTurn {
 public:
  explicit LockedTurn(Descriptor lock) : lock_(std::move(lock)) {}

 private:
  Descriptor lock_;  // closing it ends the lock
};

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

LocalCloneFolders::LocalCloneFolders() : user_(::geteuid()) {}

/// As ssh does with key files, an entry the user does not own is not used: another user could
/// change it. In a folder everyone may write (like /tmp), another user can plant one.
void LocalCloneFolders::refuse_foreign_entry(const std::string& path,
                                             const struct stat& entry) const {
  if (entry.st_uid == user_) return;
  const std::string owner = "belongs to another user (uid " + std::to_string(entry.st_uid) + ")";
  std::optional<std::string> parent = real_path(parent_of(path));
  struct stat folder {};
  if (parent && ::stat(parent->c_str(), &folder) == 0 && is_shared(folder)) {
    throw CloneFolderRefused(owner + " in the shared folder " + *parent);
  }
  throw CloneFolderRefused(owner);
}

/// Whoever may rename entries of the parent folder may move the clone away and put a folder of
/// their own in its place between two steps of a run: its owner, and, without the sticky bit,
/// anyone who may write it. The root user may anyway.
void LocalCloneFolders::refuse_unsafe_parent(const std::string& path) const {
  std::optional<std::string> parent = real_path(parent_of(path));
  struct stat folder {};
  // A parent still to be made is made by the tool, the user's own.
  if (!parent || ::stat(parent->c_str(), &folder) != 0) return;
  if (!trusted_owner(folder.st_uid, user_)) {
    throw CloneFolderRefused("lies in " + *parent + ", which belongs to another user (uid " +
                             std::to_string(folder.st_uid) + ")");
  }
  if (others_may_replace_entries(folder.st_mode)) {
    throw CloneFolderRefused("lies in " + *parent +
                             ", which other users may write without the sticky bit");
  }
}

CloneFolderState LocalCloneFolders::check(const std::string& given) const {
  const std::string path = normalised(given);
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno != ENOENT) throw CloneFolderRefused("cannot be examined (" + errno_text(errno) + ")");
    refuse_unsafe_parent(path);
    return CloneFolderState::kNothing;
  }
  if (S_ISDIR(entry.st_mode)) refuse_special_folder(path);
  refuse_foreign_entry(path, entry);
  refuse_unsafe_parent(path);
  if (S_ISLNK(entry.st_mode)) return CloneFolderState::kLink;
  if (!S_ISDIR(entry.st_mode)) {
    throw CloneFolderRefused("is not a folder, nor a clone made by portainerctl");
  }
  if (!is_marked_clone(path)) throw CloneFolderRefused("is not a clone made by portainerctl");
  return CloneFolderState::kClone;
}

std::string LocalCloneFolders::stage(const std::string& given, bool scratch) {
  std::string staged;
  if (scratch) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    staged = made_folder((temporary / "portainerctl-clone-XXXXXX").string(), "a trial clone");
  } else {
    const std::string path = normalised(given);
    make_folders(parent_of(path));
    staged = made_folder(path + ".new-XXXXXX", "the clone beside " + path);
  }
  struct stat made {};
  if (::lstat(staged.c_str(), &made) == 0) staged_[staged] = {made.st_dev, made.st_ino};
  note_unfinished_folder(staged);
  return staged;
}

std::unique_ptr<CloneTurn> LocalCloneFolders::take_turn(const std::string& given,
                                                        std::chrono::milliseconds bound) {
  const std::string path = normalised(given);
  make_folders(parent_of(path));
  // A file of its own beside the folder, not the parent folder itself: runs whose clone folders
  // share a parent (all of /tmp) need not wait for each other, no read access to the parent is
  // needed, and the name says which folder it guards. It stays: a lock file removed while
  // another run waits on it would let a third run take a turn on a new file at the same time.
  const std::string lock_path = path + ".lock";
  // Opened as it is, or made anew: never a link followed, never a pipe waited on, never written.
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (fd < 0 && errno == ELOOP) {
    throw CloneFolderRefused("has a lock file " + lock_path + " that is a symbolic link");
  }
  if (fd < 0) throw FileError("cannot open the lock file " + lock_path + ": " + errno_text(errno));
  Descriptor lock(fd);
  struct stat entry {};
  if (::fstat(lock.get(), &entry) != 0) {
    throw FileError("cannot open the lock file " + lock_path + ": " + errno_text(errno));
  }
  if (!S_ISREG(entry.st_mode) || entry.st_uid != user_) {
    throw CloneFolderRefused("has a lock file " + lock_path +
                             " that is not a file of the user's own");
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw FileError("cannot lock " + lock_path + ": " + errno_text(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(kTurnPoll);
  }
  return std::make_unique<LockedTurn>(std::move(lock));
}

std::unique_ptr<OpenClone> LocalCloneFolders::open(const std::string& staged,
                                                   const std::string& shown) {
  Descriptor folder(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid())
    throw FileError("cannot open the clone " + staged + ": " + errno_text(errno));
  struct stat opened {};
  if (::fstat(folder.get(), &opened) != 0) {
    throw FileError("cannot open the clone " + staged + ": " + errno_text(errno));
  }
  auto made = staged_.find(staged);
  const bool same = made != staged_.end() && made->second.first == opened.st_dev &&
                    made->second.second == opened.st_ino;
  if (!same) {
    throw FileError("cannot open the clone " + staged + ": it is not the folder made for it");
  }
  if (opened.st_uid != user_) {
    throw FileError("cannot open the clone " + staged + ": it belongs to another user");
  }
  return std::make_unique<LocalOpenClone>(std::move(folder), normalised(shown));
}

void LocalCloneFolders::install(const std::string& staged, const std::string& given) {
  const std::string path = normalised(given);
  write_marker(staged);
  switch (check(path)) {
    case CloneFolderState::kNothing:
      move(staged, path);
      break;
    case CloneFolderState::kLink:
      // rename() puts no folder in a link's place: the link goes first.
      if (::unlink(path.c_str()) != 0) {
        throw FileError("cannot remove the link " + path + ": " + errno_text(errno));
      }
      move(staged, path);
      break;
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
      break;
    }
  }
  staged_.erase(staged);
  forget_unfinished_folder(staged);
}

void LocalCloneFolders::discard(const std::string& staged) noexcept {
  staged_.erase(staged);
  std::error_code ignored;
  std::filesystem::remove_all(staged, ignored);
  forget_unfinished_folder(staged);
}

}  // namespace pctl
