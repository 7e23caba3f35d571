#pragma once

// The real implementations of the small platform interfaces: process environment, local files,
// the clone folder, spawned programs, the system clock and the log file.

#include <cstdio>
#include <mutex>

#include "platform/os/clock.h"
#include "platform/os/clone_folders.h"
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
  WriteOutcome write_atomic(const std::string& path, const std::string& content) override;
  void create_directories(const std::string& path) override;
  InsideFile read_inside(const std::string& root, const std::string& relative,
                         std::size_t cap) const override;
  std::size_t remove_all(const std::string& path) override;
};

class LocalCloneFolders : public CloneFolders {
 public:
  CloneFolderState check(const std::string& path) const override;
  std::string stage(const std::string& path, bool scratch) override;
  void install(const std::string& staged, const std::string& path) override;
  void discard(const std::string& staged) noexcept override;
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

  void open(const std::string& path) override;
  void write(LogLevel level, std::string_view message) override;

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace pctl
