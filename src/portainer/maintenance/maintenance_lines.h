#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/os/console.h"
#include "platform/terminal/terminal.h"
#include "ui/choice.h"

namespace pctl {

// The pieces of the status lines that the container and service updates print, and what they
// share around them.

inline constexpr std::string_view kOkMark = "\x1b[92m\xE2\x9C\x94\x1b[0m";   // green ✔
inline constexpr std::string_view kErrMark = "\x1b[91m\xE2\x9C\x96\x1b[0m";  // red ✖
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

inline constexpr std::string_view kOnlyCheckMarker = "__ONLY_CHECK__";
inline constexpr std::string_view kAllMarker = "__ALL__";

/// |name| left-aligned and filled with spaces to |width| characters.
std::string padded_name(std::string_view name, std::size_t width);

/// The start of a status line: hide the cursor, the filled name, two spaces.
std::string status_line_start(std::string_view name, std::size_t width);

/// Back to the start of the line and the filled name again, underlined, then two spaces.
std::string underlined_redraw(std::string_view name, std::size_t width);

/// What an update run offers: the (id, name) pairs sorted by name, the name of each id, and
/// every id in that order.
struct OfferedItems {
  std::vector<Choice> pairs;
  std::map<std::string, std::string> names;
  std::vector<std::string> every_id;
};
OfferedItems offered_items(std::vector<Choice> pairs);

/// The rows of an update dialog: [Check Only], [Select ALL], then |pairs| (id, name).
std::vector<Choice> update_dialog_rows(const std::vector<Choice>& pairs);

/// The width of the name column: the longest label of |pairs|, in characters.
std::size_t longest_label(const std::vector<Choice>& pairs);

/// Ends the run with status 0 when a dialog was cancelled ("Cancelled.") or interrupted.
void stop_unless_accepted(DialogEnd end, Console& console);

/// Ends the run with the usage status and "{what} (standard input is not a terminal for the
/// dialog)." when |terminal| cannot show a dialog.
void require_terminal(const Terminal& terminal, const std::string& what);

/// The values ticked in the update dialog of |pairs| (see update_dialog_rows); without a terminal
/// the run ends with |missing| (see require_terminal), and a cancelled dialog ends it too.
std::vector<std::string> choose_in_update_dialog(Terminal& terminal, Console& console,
                                                 const std::vector<Choice>& pairs,
                                                 const std::string& missing);

bool contains(const std::vector<std::string>& values, std::string_view value);

/// What an answer says, for a line about it: "status N", then ": " and the server's "message"
/// (Portainer, Docker) or "errorDescription" (Gotify), else its body, made printable, when there
/// is one.
std::string answer_reason(const HttpResponse& response);

/// Why Portainer refused a request, from its answer: nullopt for a status below 400, otherwise
/// its answer_reason.
std::optional<std::string> refusal_reason(const HttpResponse& response);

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

namespace pctl {

/// The mark for an image status that could not be had: "?" for Portainer's status 500 (it could
/// not reach the registry), "? (status N)" for any other status.
std::string unknown_status_mark(int status);

/// The mark for an image status answer that holds no status text (a body of another shape).
inline constexpr std::string_view kNoStatusMark = "? (no image status in the answer)";

/// The notification text: |prefix| and the |updated| names, then the names whose update
/// Portainer refused. With no refusals this is |prefix| and the names, even when there are none.
std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed);

}  // namespace pctl
