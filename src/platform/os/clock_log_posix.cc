#include <thread>

#include "platform/os/files.h"
#include "platform/os/local_platform.h"

namespace pctl {

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

FileLog::~FileLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileLog::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) throw FileError("cannot open log file " + path);
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
}

void FileLog::write(LogLevel level, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = format_log_record(local, level, message);
  line += '\n';
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace pctl
