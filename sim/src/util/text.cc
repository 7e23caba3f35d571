/*
 * String helpers for the simulated APIs: ASCII case folding, stack name normalisation, and
 * Docker-style time and duration text.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace pctl::sim {

std::string to_lower(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter keeps std::tolower defined for bytes above 0x7F.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Comparing sizes first skips both lower-case copies when the lengths differ.
  return a.size() == b.size() && to_lower(a) == to_lower(b);
}

// For example, "My Stack!" becomes "mystack".
std::string normalize_stack_name(std::string_view name) {
  std::string normalized;
  for (char c : to_lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      normalized += c;
    }
  }
  return normalized;
}

// Only whole seconds are printed, so a fraction never appears.
std::string rfc3339_nanos(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// Each unit switches at two of the next unit. For example, 47 hours gives "47 hours", 48 gives "2
// days" and 336 gives "2 weeks". Counts are truncated, so 3000 hours is "4 months".
std::string human_duration(std::int64_t seconds) {
  auto plural = [](std::int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (seconds < 1) return "Less than a second";
  if (seconds == 1) return "1 second";
  if (seconds < 60) return plural(seconds, "second");
  const std::int64_t minutes = seconds / 60;
  if (minutes == 1) return "About a minute";
  if (minutes < 60) return plural(minutes, "minute");
  const std::int64_t hours = minutes / 60;
  if (hours == 1) return "About an hour";
  if (hours < 48) return plural(hours, "hour");
  if (hours < 24 * 7 * 2) return plural(hours / 24, "day");
  if (hours < 24 * 30 * 2) return plural(hours / 24 / 7, "week");
  if (hours < 24 * 365 * 2) return plural(hours / 24 / 30, "month");
  return plural(hours / 24 / 365, "year");
}

}  // namespace pctl::sim
