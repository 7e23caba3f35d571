/*
 * Prepares and asks the update dialog. offered_items sorts the (id, name) pairs by name and
 * indexes them, and update_dialog_rows puts the [Check Only] and [Select ALL] rows before them.
 * choose_in_update_dialog shows those rows as a checkbox list and returns the raw ids and markers
 * that were ticked.
 */
#include "portainer/maintenance/update_dialog.h"

#include <algorithm>

#include "run/dialog_end.h"
#include "util/text.h"

namespace pctl {

OfferedItems offered_items(std::vector<Choice> pairs) {
  // The sort is stable, so items sharing a name keep the order they came in.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Choice& a, const Choice& b) { return a.label < b.label; });
  OfferedItems items;
  for (const Choice& pair : pairs) {
    // For a repeated id, the first name in sorted order stays in |names|, while every_id lists the
    // id each time.
    items.names.emplace(pair.value, pair.label);
    items.every_id.push_back(pair.value);
  }
  items.pairs = std::move(pairs);
  return items;
}

std::vector<Choice> update_dialog_rows(const std::vector<Choice>& pairs) {
  std::vector<Choice> rows{{std::string(kOnlyCheckMarker), "[Check Only]"}, select_all_row()};
  rows.insert(rows.end(), pairs.begin(), pairs.end());
  return rows;
}

std::vector<std::string> choose_in_update_dialog(Terminal& terminal, Console& console,
                                                 const std::vector<Choice>& pairs,
                                                 const std::string& missing) {
  require_terminal(terminal, missing + " (standard input is not a terminal for the dialog).");
  std::vector<Choice> rows = update_dialog_rows(pairs);
  // Labels are made printable for display only; the values returned are the raw ids and markers.
  for (Choice& row : rows) row.label = printable_text(row.label);
  CheckboxAnswer answer = terminal.checkbox_list("Select one service", "Choose a service:", rows);
  end_run_unless_accepted(answer.end, console);
  return answer.values;
}

bool contains(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace pctl
