#pragma once

#include <stdexcept>
#include <string>

namespace pctl {

/// The folder setting names a place the tool must not replace. what() is the reason, worded to
/// follow the path: "is not a clone made by portainerctl".
class CloneFolderRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What stands at the clone folder's path when it may take a new clone.
enum class CloneFolderState {
  kNothing,  // nothing at all
  kLink,     // a symbolic link, replaced itself (its target is never touched)
  kClone,    // a clone this tool made, replaced whole
};

/// The place of the local clone of the compose repository. Only a clone the tool made (marked
/// inside its .git folder) or a symbolic link itself is ever replaced there; a new clone is made
/// in a folder of its own and put in place only once it is whole. A trailing "/" of a path is
/// ignored, so a link at the path is seen as a link. Abstract so tests can replace it; the real
/// one is LocalCloneFolders.
class CloneFolders {
 public:
  virtual ~CloneFolders() = default;
  /// What is at |path|. Throws CloneFolderRefused for the root folder, the home folder, the
  /// current folder or one that holds it, anything owned by another user in a shared folder
  /// (world-writable with the sticky bit, like /tmp), and anything else that is not a clone the
  /// tool made: a folder of other files, a file, a device.
  virtual CloneFolderState check(const std::string& path) const = 0;
  /// A new empty folder to clone into: beside |path| in its parent (which is made when missing),
  /// or, when |scratch|, in the temporary folder, leaving |path| alone. Throws FileError.
  virtual std::string stage(const std::string& path, bool scratch) = 0;
  /// Marks the clone in |staged| as the tool's and puts it at |path| in place of what check()
  /// accepts there (the previous clone is removed). Throws CloneFolderRefused when |path| no
  /// longer passes check(), FileError when the move fails; |staged| is then left to discard().
  virtual void install(const std::string& staged, const std::string& path) = 0;
  /// Removes |staged| and everything in it, links inside removed, never followed. A failure
  /// leaves it behind.
  virtual void discard(const std::string& staged) noexcept = 0;
};

}  // namespace pctl
