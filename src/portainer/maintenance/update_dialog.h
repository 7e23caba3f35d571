#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/console.h"
#include "platform/terminal/terminal.h"
#include "ui/choice.h"

namespace pctl {

// The dialog of the container and service updates: [Check Only], [Select ALL], then the items.

inline constexpr std::string_view kOnlyCheckMarker = "__ONLY_CHECK__";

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

/// The values ticked in the update dialog of |pairs| (see update_dialog_rows). Without a terminal
/// the run ends with the usage status and "{missing} (standard input is not a terminal for the
/// dialog)."; a cancelled or interrupted dialog ends it with status 0.
std::vector<std::string> choose_in_update_dialog(Terminal& terminal, Console& console,
                                                 const std::vector<Choice>& pairs,
                                                 const std::string& missing);

/// Whether the dialog's answer |values| holds |value| (one of the markers).
bool contains(const std::vector<std::string>& values, std::string_view value);

}  // namespace pctl
