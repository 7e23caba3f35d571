#include "platform/os/log.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(LogRecordTest, UsesTwelveHourStampAndCapitalLevel) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 9;
  EXPECT_EQ(format_log_record(t, LogLevel::kWarning, "Killed manually 2, x"),
            "12/05/2026 03:04:09 PM : WARNING : Killed manually 2, x");
  t.tm_hour = 0;
  EXPECT_EQ(format_log_record(t, LogLevel::kDebug, "m"), "12/05/2026 12:04:09 AM : DEBUG : m");
}

}  // namespace
}  // namespace pctl
