#include "platform/os/log.h"

#include <array>

namespace pctl {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string format_log_record(std::tm local_time, LogLevel level, std::string_view message) {
  std::array<char, 64> stamp{};
  // %p follows LC_TIME, which the program never changes from "C": always AM or PM.
  std::size_t length =
      std::strftime(stamp.data(), stamp.size(), "%m/%d/%Y %I:%M:%S %p", &local_time);
  std::string record(stamp.data(), length);
  record += " : ";
  record += log_level_name(level);
  record += " : ";
  record += message;
  return record;
}

}  // namespace pctl
