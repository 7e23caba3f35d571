#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/os/files.h"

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

/// A clone held open: its files are read through the very folder that was cloned and checked,
/// wherever that folder is moved since, never through its path again.
class OpenClone {
 public:
  virtual ~OpenClone() = default;
  /// The file |relative| of the clone, read only when it is a regular file that stays inside the
  /// clone and outside the clone's own .git folder (every symbolic link resolved within the clone;
  /// one leading out of it or into .git, or by an absolute path, gives kOutside) and holds at
  /// most |cap| bytes; otherwise
  /// the status says why nothing was read. Never waits on a pipe and never reads more than |cap| +
  /// 1 bytes. Throws FileError when the file cannot be opened or read: an error is never an empty
  /// file.
  virtual InsideFile read(const std::string& relative, std::size_t cap) const = 0;
};

/// A run's turn at a clone folder, which other runs sharing that folder wait for; it ends when
/// the object goes.
class CloneTurn {
 public:
  virtual ~CloneTurn() = default;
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
  /// current folder or one that holds it, anything owned by another user, a path whose parent
  /// folder another user owns or others may write without the sticky bit (they could put a
  /// folder of their own in the clone's place), and anything else that is not a clone the tool
  /// made: a folder of other files, a file, a device. A parent that does not exist yet is made
  /// by take_turn() or stage(), writable by the user alone.
  virtual CloneFolderState check(const std::string& path) const = 0;
  /// Waits up to |bound| for this run's turn at |path|: a lock on the file "{path}.lock" beside
  /// it (made when missing, with the parent folder), so runs that share the folder replace and
  /// read it one after the other. nullptr when another run still holds it after |bound|. Throws
  /// CloneFolderRefused when that lock file is not a regular file of the user's own, FileError
  /// when it cannot be made.
  virtual std::unique_ptr<CloneTurn> take_turn(const std::string& path,
                                               std::chrono::milliseconds bound) = 0;
  /// A new empty folder to clone into: beside |path| in its parent (which is made when missing),
  /// or, when |scratch|, in the temporary folder, leaving |path| alone. Throws FileError.
  virtual std::string stage(const std::string& path, bool scratch) = 0;
  /// Holds the folder |staged| that stage() made and git filled open, to read its files wherever
  /// install() moves it; messages name the files below |shown| (where the clone is read from).
  /// Throws FileError when |staged| is no longer the folder stage() made.
  virtual std::unique_ptr<OpenClone> open(const std::string& staged, const std::string& shown) = 0;
  /// Marks the clone in |staged| as the tool's and puts it at |path| in place of what check()
  /// accepts there (the previous clone is removed). Throws CloneFolderRefused when |path| no
  /// longer passes check(), FileError when the move fails; |staged| is then left to discard().
  virtual void install(const std::string& staged, const std::string& path) = 0;
  /// Removes |staged| and everything in it, links inside removed, never followed. A failure
  /// leaves it behind.
  virtual void discard(const std::string& staged) noexcept = 0;
};

}  // namespace pctl
