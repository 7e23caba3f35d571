/*
 * Builds the pieces of an update status line: the name filled to the column width, its underlined
 * redraw, and the marks for image statuses that are not a plain outdated.
 */
#include "portainer/maintenance/status_line.h"

#include <algorithm>

#include "util/text.h"
#include "util/utf8.h"

namespace pctl {

std::string padded_name(std::string_view name, std::size_t width) {
  std::string text(name);
  // Width counts UTF-8 characters, not bytes, so "é" fills one column; a name at or past |width|
  // is returned whole, uncut.
  std::size_t length = utf8_length(name);
  if (length < width) text.append(width - length, ' ');
  return text;
}

std::string status_line_start(std::string_view name, std::size_t width) {
  return std::string(kHideCursor) + padded_name(name, width) + "  ";
}

std::string underlined_redraw(std::string_view name, std::size_t width) {
  // The carriage return goes back to the line's start, so the name is written over itself,
  // underlined until the reset sequence.
  return "\r\x1b[4m" + padded_name(name, width) + "\x1b[0m  ";
}

std::size_t longest_label(const std::vector<Choice>& pairs) {
  std::size_t longest = 0;
  for (const Choice& pair : pairs) longest = std::max(longest, utf8_length(pair.label));
  return longest;
}

std::string unknown_status_mark(int status) {
  if (status == 500) return "?";
  // For example, 404 gives "? (status 404)".
  return "? (status " + std::to_string(status) + ")";
}

std::string current_image_mark(std::string_view status_text) {
  if (status_text == "updated") return std::string(kOkMark);
  return std::string(kUncheckedMark) + " " + printable_text(status_text);
}

}  // namespace pctl
