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
  // One record, one line: a line break in the message (server text among it) is written as
  // "\n" or "\r", so nothing in a message can pass for a record of its own.
  for (char c : message) {
    if (c == '\n') {
      record += "\\n";
    } else if (c == '\r') {
      record += "\\r";
    } else {
      record += c;
    }
  }
  return record;
}

}  // namespace pctl
