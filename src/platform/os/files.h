#pragma once

#include <stdexcept>
#include <string>

namespace pctl {

/// A file operation failed. what() is one line naming the path and the reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  /// Replaces |path| with |content| atomically: a temporary file in the same directory, then a
  /// rename, keeping the mode of an existing file. A symbolic link is followed: its final target
  /// is replaced, in the target's directory, and the link stays. When no file can be made in that
  /// directory but the existing file may be written, the file is rewritten in place instead
  /// (not atomic) and the result says so. Throws FileError naming the directory when neither
  /// works; the old file is then intact.
  virtual WriteOutcome write_atomic(const std::string& path, const std::string& content) = 0;
  /// Creates |path| and its missing parents; no error when it exists. Throws FileError.
  virtual void create_directories(const std::string& path) = 0;
  /// Removes |path| recursively; returns the number of entries removed. Throws FileError.
  virtual std::size_t remove_all(const std::string& path) = 0;
};

}  // namespace pctl
