#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace pctl {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

/// The name written in a record: DEBUG, INFO, WARNING, ERROR.
std::string_view log_level_name(LogLevel level);

/// The record line, without its line feed: "{stamp} : {LEVEL} : {message}", the stamp formatted
/// as "%m/%d/%Y %I:%M:%S %p" in local time.
std::string format_log_record(std::tm local_time, LogLevel level, std::string_view message);

/// The run's log. Records before it is opened are dropped. Abstract so tests can replace it;
/// the real one is FileLog. Safe to call from several threads at once.
class Log {
 public:
  virtual ~Log() = default;
  /// Throws FileRefused (files.h) when open(|path|) would refuse the file: a symbolic link or
  /// anything but a regular file, or a file or folder another user owns or others may change
  /// (file_trust.h). Nothing there passes when its folder does. Creates nothing.
  virtual void check(const std::string& path) const = 0;
  /// Starts appending to |path|, creating it (mode 0600) when missing. Throws FileRefused as
  /// check() does, checked through the descriptor opened, or FileError.
  virtual void open(const std::string& path) = 0;
  virtual void write(LogLevel level, std::string_view message) = 0;

  void debug(std::string_view message) { write(LogLevel::kDebug, message); }
  void info(std::string_view message) { write(LogLevel::kInfo, message); }
  void warning(std::string_view message) { write(LogLevel::kWarning, message); }
  void error(std::string_view message) { write(LogLevel::kError, message); }
};

}  // namespace pctl
