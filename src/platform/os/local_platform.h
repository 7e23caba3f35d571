#pragma once

// The real implementations of the small platform interfaces: process environment, local files,
// the clone folder, spawned programs, the system clock and the log file.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/os/clock.h"
#include "platform/os/clone_folders.h"
#include "platform/os/descriptor.h"
#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/log.h"
#include "platform/os/processes.h"

namespace pctl {

class ProcessEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

class LocalFiles : public Files {
 public:
  bool exists(const std::string& path) const override;
  std::string read(const std::string& path) const override;
  void check_own(const std::string& path) const override;
  OwnFile read_own(const std::string& path) const override;
  WriteOutcome write_atomic(const std::string& path, const std::string& content) override;
  void create_directories(const std::string& path) override;
  std::size_t remove_all(const std::string& path) override;
};

/// The clone folders of the user |user| (the effective user by default; tests give another id
/// to see the user's own files as another user's).
class LocalCloneFolders : public CloneFolders {
 public:
  LocalCloneFolders();
  explicit LocalCloneFolders(uid_t user) : user_(user) {}
  CloneFolderState check(const std::string& path) const override;
  std::unique_ptr<CloneTurn> take_turn(const std::string& path,
                                       std::chrono::milliseconds bound) override;
  std::string stage(const std::string& path, bool scratch) override;
  std::unique_ptr<OpenClone> open(const std::string& staged, const std::string& shown) override;
  void install(const std::string& staged, const std::string& path) override;
  void discard(const std::string& staged) noexcept override;

 private:
  /// Refuses |path| for what its parent folder lets other users do there.
  void refuse_unsafe_parent(const std::string& path) const;
  void refuse_foreign_entry(const std::string& path, const struct stat& entry) const;

  uid_t user_;
  /// The device and inode of each folder stage() made, by path.
  std::map<std::string, std::pair<dev_t, ino_t>> staged_;
};

/// The clone whose folder is held open by |folder| (see CloneFolders::open).
class LocalOpenClone : public OpenClone {
 public:
  LocalOpenClone(Descriptor folder, std::string shown)
      : folder_(std::move(folder)), shown_(std::move(shown)) {}
  InsideFile read(const std::string& relative, std::size_t cap) const override;

 private:
  Descriptor folder_;
  std::string shown_;
};

class SpawnProcesses : public Processes {
 public:
  int run(const std::vector<std::string>& argv) override;
  ProcessResult run_collecting_errors(const std::vector<std::string>& argv,
                                      const ProcessOptions& options) override;

 private:
  /// Spawns |argv|; with |error_fd| >= 0 its standard error goes there; |environment| is set in
  /// its environment.
  pid_t spawn(const std::vector<std::string>& argv, int error_fd,
              const std::vector<std::pair<std::string, std::string>>& environment = {});
  int wait_for(pid_t pid, const std::string& program);
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

class FileLog : public Log {
 public:
  FileLog() = default;
  ~FileLog() override;
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  void check(const std::string& path) const override;
  void open(const std::string& path) override;
  void write(LogLevel level, std::string_view message) override;

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace pctl
