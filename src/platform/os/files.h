#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace pctl {

/// A file operation failed. what() is one line naming the path and the reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file that another user put in place or may change or swap (see file_trust.h), or that is no
/// regular file: it is neither read nor written. what() is one line naming the path and the
/// reason; remedy() a command that mends it, empty when the only way is another file.
class FileRefused : public FileError {
 public:
  FileRefused(const std::string& path, const std::string& reason, std::string remedy = "")
      : FileError("cannot use " + path + ": " + reason),
        reason_(reason),
        remedy_(std::move(remedy)) {}
  const std::string& reason() const { return reason_; }
  const std::string& remedy() const { return remedy_; }

 private:
  std::string reason_;
  std::string remedy_;
};

/// A file read by read_own.
struct OwnFile {
  std::string content;
  bool others_may_read = false;  // group or others may read it
};

/// How write_atomic replaced a file.
enum class WriteOutcome { kReplaced, kRewrittenInPlace };

/// What a reader of a clone's file (OpenClone::read) found at a path below the clone.
enum class InsideStatus {
  kRead,        // a regular file inside the folder, read whole
  kMissing,     // nothing there
  kOutside,     // a symbolic link on the way leads out of the folder (or into its .git)
  kNotRegular,  // a folder, device, pipe, socket, or a link that leads nowhere
  kTooLarge,    // more bytes than the cap
};

struct InsideFile {
  InsideStatus status = InsideStatus::kMissing;
  std::string content;  // only for kRead
};

/// The file system. Abstract so tests can replace it; the real one is LocalFiles.
class Files {
 public:
  virtual ~Files() = default;
  virtual bool exists(const std::string& path) const = 0;
  /// The whole content of |path|. Throws FileError.
  virtual std::string read(const std::string& path) const = 0;
  /// Throws FileRefused when the file at |path| may not be trusted with settings: a symbolic link
  /// on the way, the final file or the folder that holds either is another user's or open to
  /// others (file_trust.h), or the final file is no regular file. Nothing at |path| passes when
  /// its folder does; a folder that cannot be opened is left to the read or write that follows.
  /// Creates nothing.
  virtual void check_own(const std::string& path) const = 0;
  /// The whole content of |path|, refused as check_own refuses it, checked through the descriptor
  /// that reads it. Throws FileRefused, or FileError when it cannot be read.
  virtual OwnFile read_own(const std::string& path) const = 0;
  /// Replaces |path| with |content| atomically: a temporary file in the same directory, then a
  /// rename, keeping the mode of an existing file; a new file is the user's alone (mode 0600).
  /// A symbolic link is followed: its final target is replaced, in the target's directory, and
  /// the link stays. When no file can be made in that directory but the existing file may be
  /// written, the file is rewritten in place instead (not atomic) and the result says so. Refuses
  /// as check_own does (FileRefused), else throws FileError naming the directory when neither
  /// works; the old file is then intact.
  virtual WriteOutcome write_atomic(const std::string& path, const std::string& content) = 0;
  /// Creates |path| and its missing parents, which others may not write (mode 0755 less the
  /// umask); no error when it exists. Throws FileError.
  virtual void create_directories(const std::string& path) = 0;
  /// Removes |path| recursively; returns the number of entries removed. Throws FileError.
  virtual std::size_t remove_all(const std::string& path) = 0;
};

}  // namespace pctl
