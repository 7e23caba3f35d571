/*
 * Builds the pieces of the update runs' status lines and dialogs: names padded to a column width
 * counted in characters rather than bytes, the name-sorted offer of items, the update dialog with
 * its two marker rows ahead of the items, and the texts made from Portainer's answers. A dialog
 * that is not accepted, or a missing terminal, ends the run by throwing ExitRequest or FatalError
 * instead of returning. answer_reason is what refusal_reason and the other failure lines use, so
 * each reads "status N" and then the server's reason.
 */
#include "portainer/maintenance/maintenance_lines.h"

#include <algorithm>

#include "run/exit.h"
#include "portainer/client/json.h"
#include "util/text.h"

namespace pctl {

// Width counts characters with utf8_length, so a name with multi-byte characters gets as many
// spaces as an ASCII name of the same length; a name at or beyond |width| comes back unchanged and
// is never cut. Example: "café" (5 bytes, 4 characters) at width 6 gets two spaces.
std::string padded_name(std::string_view name, std::size_t width) {
  std::string text(name);
  std::size_t length = utf8_length(name);
  if (length < width) text.append(width - length, ' ');
  return text;
}

// Hides the cursor first, so a caller printing this should then call HiddenCursorGuard::hidden for
// the cursor to come back on every way out.
std::string status_line_start(std::string_view name, std::size_t width) {
  return std::string(kHideCursor) + padded_name(name, width) + "  ";
}

// The carriage return rewrites the same line, and padding to the same width as status_line_start
// keeps the later status text in the same column.
std::string underlined_redraw(std::string_view name, std::size_t width) {
  return "\r\x1b[4m" + padded_name(name, width) + "\x1b[0m  ";
}

// stable_sort keeps pairs with equal labels in their given order; names keeps the first label of a
// duplicated id, as emplace never overwrites an existing key.
OfferedItems offered_items(std::vector<Choice> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Choice& a, const Choice& b) { return a.label < b.label; });
  OfferedItems items;
  for (const Choice& pair : pairs) {
    items.names.emplace(pair.value, pair.label);
    items.every_id.push_back(pair.value);
  }
  // Moved only after the loop, which still reads them.
  items.pairs = std::move(pairs);
  return items;
}

// The marker rows always come first, whatever the labels; their values are the marker constants,
// which a caller can find in the ticked values with contains.
std::vector<Choice> update_dialog_rows(const std::vector<Choice>& pairs) {
  std::vector<Choice> rows{{std::string(kOnlyCheckMarker), "[Check Only]"},
                           {std::string(kAllMarker), "[Select ALL]"}};
  rows.insert(rows.end(), pairs.begin(), pairs.end());
  return rows;
}

// 0 for no pairs; counts characters as padded_name does, so the column fits the widest name
// exactly.
std::size_t longest_label(const std::vector<Choice>& pairs) {
  std::size_t longest = 0;
  for (const Choice& pair : pairs) longest = std::max(longest, utf8_length(pair.label));
  return longest;
}

// Any end other than accepted prints its line and throws ExitRequest with kExitOk, so cancelling
// or interrupting a dialog gives exit status 0 rather than an error.
void stop_unless_accepted(DialogEnd end, Console& console) {
  if (end == DialogEnd::kAccepted) return;
  console.out(end == DialogEnd::kCancelled ? "Cancelled.\n"
                                           : "\n^C received \xE2\x80\x94 exiting cleanly.\n");
  throw ExitRequest{kExitOk};
}

void require_terminal(const Terminal& terminal, const std::string& what) {
  if (terminal.is_interactive()) return;
  throw FatalError(what + " (standard input is not a terminal for the dialog).", kExitUsage);
}

std::vector<std::string> choose_in_update_dialog(Terminal& terminal, Console& console,
                                                 const std::vector<Choice>& pairs,
                                                 const std::string& missing) {
  // Checked before any rows are built, so without a terminal nothing is shown.
  require_terminal(terminal, missing);
  std::vector<Choice> rows = update_dialog_rows(pairs);
  // Only labels are made printable; values stay raw, so the returned values are the ids exactly as
  // given.
  for (Choice& row : rows) row.label = printable_text(row.label);
  CheckboxAnswer answer = terminal.checkbox_list("Select one service", "Choose a service:", rows);
  stop_unless_accepted(answer.end, console);
  return answer.values;
}

bool contains(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::optional<std::string> refusal_reason(const HttpResponse& response) {
  if (response.status < 400) return std::nullopt;
  return answer_reason(response);
}

// Starts from the raw body; the first string among "message" and "errorDescription" of a JSON
// object replaces it. Example: 404 with {"message":" no such image "} gives "status 404: no such
// image"; an empty or all-space body gives just "status 404".
std::string answer_reason(const HttpResponse& response) {
  std::string detail = response.body;
  try {
    Json body = Json::parse(to_valid_utf8(response.body));
    // Portainer and Docker say why in "message", Gotify in "errorDescription".
    for (const char* field : {"message", "errorDescription"}) {
      if (body.is_object() && body.contains(field) && body[field].is_string()) {
        detail = body[field].get<std::string>();
        break;
      }
    }
  } catch (const Json::exception&) {
    // Not JSON (or a number beyond the range of a double): the body itself says why.
  }
  std::string reason = "status " + std::to_string(response.status);
  std::string_view trimmed = trim(detail);
  if (!trimmed.empty()) reason += ": " + printable_text(trimmed);
  return reason;
}

}  // namespace pctl

namespace pctl {

// 500 gets the bare mark; any other status is shown, so 404 gives "? (status 404)".
std::string unknown_status_mark(int status) {
  if (status == 500) return "?";
  return "? (status " + std::to_string(status) + ")";
}

// Example: updated {a}, failed {b} gives prefix + "a; failed to update: b"; with none updated the
// prefix gives way to "Services failed to update: b".
std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed) {
  if (failed.empty()) return prefix + join(updated, ", ");
  std::string failures = "failed to update: " + join(failed, ", ");
  if (updated.empty()) return "Services " + failures;
  return prefix + join(updated, ", ") + "; " + failures;
}

}  // namespace pctl
