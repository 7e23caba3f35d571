/*
 * Rewrites terminal rendition sequences (ESC [ parameters m) so that colour and underline
 * parameters disappear while other attributes survive. filter() copies ordinary bytes and other
 * escape sequences unchanged. For each rendition sequence it splits the parameters and rebuilds
 * the sequence from what remains. attributes_open_ persists between calls, so a later reset is
 * kept only when a kept attribute needs it.
 */
#include "util/colour_filter.h"

#include <cstddef>
#include <vector>

namespace pctl {
namespace {

// An empty list yields one empty parameter, which number() reads as 0, so ESC[m is handled as a
// reset.
std::vector<std::string> split_parameters(std::string_view list) {
  std::vector<std::string> parameters;
  std::size_t start = 0;
  while (true) {
    std::size_t end = list.find(';', start);
    parameters.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parameters;
    start = end + 1;
  }
}

int number(const std::string& parameter) {
  if (parameter.empty()) return 0;
  int value = 0;
  for (char c : parameter) {
    if (c < '0' || c > '9') return -1;  // not a plain number (sub-parameters: see filter)
    value = value * 10 + (c - '0');
    // Capping at 1000 keeps the running value from overflowing; such a parameter counts as not a
    // number.
    if (value > 1000) return -1;
  }
  return value;
}

bool is_colour(int code) {
  return (code >= 30 && code <= 49) || (code >= 90 && code <= 107) || code == 59;
}

/// Underline on and off.
bool is_underline(int code) { return code == 4 || code == 24; }

}  // namespace

std::string ColourFilter::filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b' || i + 1 >= text.size() || text[i + 1] != '[') {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 2;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || text[end] == ';' || text[end] == ':')) {
      ++end;
    }
    if (end >= text.size() || text[end] != 'm') {
      out += text[i++];  // not a rendition sequence (cursor moves, modes): kept as it is
      continue;
    }
    std::vector<std::string> parameters = split_parameters(text.substr(i + 2, end - i - 2));
    std::string kept;
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      int code = number(parameters[p]);
      if (parameters[p].find(':') != std::string::npos) {
        // Sub-parameters (38:5:208, 4:3 for a curly underline) carry their arguments inside.
        int leading = number(parameters[p].substr(0, parameters[p].find(':')));
        // Colon forms of 38, 48, 58 and 4 are dropped whole, their arguments included.
        if (leading == 38 || leading == 48 || leading == 58 || leading == 4) continue;
      }
      if (code == 38 || code == 48 || code == 58) {
        // 38;5;n and 38;2;r;g;b carry their colour in the parameters that follow (58: the
        // underline's colour).
        if (p + 1 < parameters.size()) p += parameters[p + 1] == "5" ? 2 : 4;
        continue;
      }
      if (is_colour(code) || is_underline(code)) continue;
      if (code == 0) {
        // A reset is kept only after an attribute was kept. So ESC[31m followed by ESC[0m both
        // vanish, while ESC[1;31m becomes ESC[1m and its later ESC[0m stays.
        if (attributes_open_) kept += kept.empty() ? "0" : ";0";
        attributes_open_ = false;
        continue;
      }
      kept += (kept.empty() ? "" : ";") + parameters[p];
      attributes_open_ = true;
    }
    if (!kept.empty()) out += "\x1b[" + kept + "m";
    i = end + 1;
  }
  return out;
}

}  // namespace pctl
