#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/console.h"
#include "ui/choice.h"

namespace pctl {

// The status lines that the container and service updates print: one line an item, its name
// filled to the longest name, underlined while its check is pending, then its mark.

inline constexpr std::string_view kOkMark = "\x1b[92m\xE2\x9C\x94\x1b[0m";   // green ✔
inline constexpr std::string_view kErrMark = "\x1b[91m\xE2\x9C\x96\x1b[0m";  // red ✖
/// An item acted on whose watch goes on (--wait): yellow "↻"; its outcome follows later.
inline constexpr std::string_view kWatchedMark = "\x1b[93m\xE2\x86\xBB\x1b[0m";
/// An image that was not checked: yellow "?", plain "?" without colours.
inline constexpr std::string_view kUncheckedMark = "\x1b[93m?\x1b[0m";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

/// |name| left-aligned and filled with spaces to |width| characters.
std::string padded_name(std::string_view name, std::size_t width);

/// The start of a status line: hide the cursor, the filled name, two spaces.
std::string status_line_start(std::string_view name, std::size_t width);

/// Back to the start of the line and the filled name again, underlined, then two spaces; only
/// where the console redraws (Console::out_redraws), else the line stays as it was begun.
std::string underlined_redraw(std::string_view name, std::size_t width);

/// The width of the name column: the longest label of |pairs|, in characters.
std::size_t longest_label(const std::vector<Choice>& pairs);

/// The mark for an image status that could not be had: "?" for Portainer's status 500 (it could
/// not reach the registry), "? (status N)" for any other status.
std::string unknown_status_mark(int status);

/// The mark for an image status text other than "outdated": ✔ for "updated" (the image is the
/// registry's), else the unchecked mark and the text ("? skipped", "? preparing", "? error"), as
/// the --json document calls it unknown or skipped rather than up to date.
std::string current_image_mark(std::string_view status_text);

/// The mark for an image status answer that holds no status text (a body of another shape).
inline constexpr std::string_view kNoStatusMark = "? (no image status in the answer)";

/// Shows the cursor again on every way out once it was hidden, unless it was shown already.
class HiddenCursorGuard {
 public:
  explicit HiddenCursorGuard(Console& console) : console_(console) {}
  HiddenCursorGuard(const HiddenCursorGuard&) = delete;
  HiddenCursorGuard& operator=(const HiddenCursorGuard&) = delete;
  ~HiddenCursorGuard() {
    if (hidden_) console_.out(kShowCursor);
  }
  /// The caller printed the hide sequence (as part of a status line).
  void hidden() { hidden_ = true; }
  /// Prints the show sequence now.
  void show() {
    console_.out(kShowCursor);
    hidden_ = false;
  }

 private:
  Console& console_;
  bool hidden_ = false;
};

}  // namespace pctl
