/*
 * Parses a query or form string into an ordered list of decoded name/value pairs and answers
 * lookups by name. The constructor splits and decodes everything once. has and value scan the list
 * from front to back, so for a repeated name the first pair decides.
 */
#include "go/query.h"

#include <optional>

namespace pctl::sim {
namespace {

// Value of one hex digit in either case, or -1, which unescape treats as a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // A '%' needs two more characters. For "a%4", i + 2 equals the size, so the whole component
      // fails and the constructor drops its pair.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Query::Query(std::string_view text) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty pieces from "a=1&&b=2" or a trailing "&" are skipped. A pair with no "=" keeps its
    // name and gets an empty value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    auto name = unescape(pair.substr(0, equals));
    auto value = unescape(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (name && value) pairs_.emplace_back(std::move(*name), std::move(*value));
  }
}

Query Query::of_target(std::string_view target) {
  const std::size_t question = target.find('?');
  return question == std::string_view::npos ? Query() : Query(target.substr(question + 1));
}

bool Query::has(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return true;
  }
  return false;
}

std::string Query::value(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (key == name) return value;
  }
  return "";
}

}  // namespace pctl::sim
