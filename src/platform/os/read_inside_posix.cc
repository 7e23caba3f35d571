// Reading a file of the clone through the clone folder's own descriptor: the path is resolved
// one entry at a time below that descriptor, links included, so nothing outside the folder that
// was cloned and checked (nor in its .git) is ever opened, wherever that folder has been moved.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/os/errno_text.h"
#include "platform/os/local_platform.h"

namespace pctl {
namespace {

/// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

/// The clone's own repository, which git fills from the remote's address and settings, not from
/// the repository's content. Matched whatever its case: a file system that ignores case finds it
/// as ".GIT" too, and git keeps every case of the name out of a work tree.
constexpr const char* kGitFolder = ".git";

FileError read_error(const std::string& path, int error) {
  return FileError("cannot read " + path + ": " + errno_text(error));
}

/// An entry still to resolve, and whether a link's target brought it (a missing one then means
/// a link that leads nowhere, not a missing file).
struct Step {
  std::string name;
  bool from_link = false;
};

void push_front_parts(std::deque<Step>& steps, const std::string& path, bool from_link) {
  std::vector<Step> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") parts.push_back({std::move(name), from_link});
    start = end + 1;
  }
  steps.insert(steps.begin(), parts.begin(), parts.end());
}

std::optional<std::string> link_target(int folder, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

/// The file a path below the clone leads to, opened, or why there is none.
struct Resolved {
  Descriptor file;
  InsideStatus status = InsideStatus::kRead;
};

Resolved refused(InsideStatus status) { return {Descriptor(), status}; }

Resolved resolve_below(int root, const std::string& relative, const std::string& shown) {
  std::deque<Step> steps;
  push_front_parts(steps, relative, false);
  // The folders from the clone down to where the walk is; the clone itself is |root|.
  std::vector<Descriptor> folders;
  int links = 0;
  while (!steps.empty()) {
    const Step step = steps.front();
    steps.pop_front();
    if (step.name == "..") {
      if (folders.empty()) return refused(InsideStatus::kOutside);
      folders.pop_back();
      continue;
    }
    if (folders.empty() && ::strcasecmp(step.name.c_str(), kGitFolder) == 0) {
      return refused(InsideStatus::kOutside);
    }
    const int here = folders.empty() ? root : folders.back().get();
    const InsideStatus absent = step.from_link ? InsideStatus::kNotRegular : InsideStatus::kMissing;
    struct stat entry {};
    if (::fstatat(here, step.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing entry, or a file on the way where a folder should be: nothing is there.
      if (errno == ENOENT || errno == ENOTDIR) return refused(absent);
      throw read_error(shown, errno);
    }
    if (S_ISLNK(entry.st_mode)) {
      // A loop of links, or a target too long to be a path, leads nowhere.
      std::optional<std::string> target = link_target(here, step.name);
      if (++links > kMaxLinks || !target || target->empty()) {
        return refused(InsideStatus::kNotRegular);
      }
      if (target->front() == '/') return refused(InsideStatus::kOutside);
      push_front_parts(steps, *target, true);
      continue;
    }
    if (!steps.empty()) {
      if (!S_ISDIR(entry.st_mode)) return refused(absent);
      Descriptor folder(
          ::openat(here, step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.valid()) throw read_error(shown, errno);
      folders.push_back(std::move(folder));
      continue;
    }
    // The last entry is opened without following a link put there since, and without waiting
    // for a writer should it be a pipe; what was opened is then checked, not what was looked at.
    Descriptor file(::openat(here, step.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
      if (errno == ELOOP) return refused(InsideStatus::kOutside);
      throw read_error(shown, errno);
    }
    return {std::move(file), InsideStatus::kRead};
  }
  // The path names the clone itself.
  return refused(InsideStatus::kNotRegular);
}

}  // namespace

InsideFile LocalOpenClone::read(const std::string& relative, std::size_t cap) const {
  const std::string path = shown_ + "/" + relative;
  Resolved resolved = resolve_below(folder_.get(), relative, path);
  if (resolved.status != InsideStatus::kRead) return {resolved.status, {}};
  const int fd = resolved.file.get();
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) throw read_error(path, errno);
  if (!S_ISREG(opened.st_mode)) return {InsideStatus::kNotRegular, {}};
  if (static_cast<std::uintmax_t>(opened.st_size) > cap) return {InsideStatus::kTooLarge, {}};

  // Up to one byte more than the cap, so a file that grew (or reports no size) is caught too.
  std::string content;
  char chunk[16384];
  while (content.size() <= cap) {
    const std::size_t wanted = std::min(sizeof chunk, cap + 1 - content.size());
    ssize_t n = ::read(fd, chunk, wanted);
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
