#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portainer/inventory/snapshot.h"
#include "portainer/maintenance/update_dialog.h"
#include "portainer/maintenance/update_tally.h"
#include "portainer/maintenance/update_watch.h"
#include "run/args.h"

namespace pctl {

class PortainerApi;

// One update run, of containers or of services: the items are chosen, their image statuses asked
// for ahead, each gets its status line in turn, the outdated ones are acted on (or only reported),
// and one Gotify message names what was found.

/// How an update run deals with an item that --excluded names.
enum class ExcludedItems {
  /// Skipped before its check: "App {name} excluded", no request (containers).
  kNotChecked,
  /// Checked and reported as the others are, never acted on, not counted outdated (services).
  kCheckedNotActed,
};

/// What the container and the service runs do differently.
struct UpdatePolicy {
  /// "container" or "service", as the dialog's failure without a terminal names the items.
  std::string_view noun;
  /// The Docker collection of the items' image checks: "containers" or "services".
  std::string_view collection;
  ExcludedItems excluded;
  /// Whether a run without the dialog pulls when --update is not given.
  bool pulls_unasked;
  /// Whether the dialog's answer is the run's --update ([Check Only] ticked is --update not
  /// given, unticked is --update given); otherwise --update outweighs a ticked [Check Only].
  bool dialog_answers_update;
  /// The action on an outdated item, with a pull: nullopt when Portainer did it, else why not.
  std::optional<std::string> (PortainerApi::*act)(const std::string& id, bool pull);
  /// The words of a refused action on its status line and in its reason: "not recreated".
  std::string_view refused;
  /// The words after the mark of an item acted on: "" or " updated".
  std::string_view done;
  /// The Gotify message's start when the run only checked (a pull's is "Services updated: ").
  std::string_view available_prefix;
  /// With --wait, the act that is watched in place of |act| (see update_watch.h).
  const UpdateWatch* watch = nullptr;
};

/// Whether a run of |policy| pulls: never with --check (it is [Check Only] ticked, and --update
/// does not outweigh it); else as |check_only_ticked| (none: the dialog was not shown) and
/// --update say for the kind.
bool pulls(const UpdatePolicy& policy, const Args& args, std::optional<bool> check_only_ticked);

/// The ids chosen for an update run and whether it pulls.
struct UpdateChoice {
  std::vector<std::string> ids;
  bool pull = false;
};

/// The items of |offered| that the run deals with: those ticked in the update dialog without
/// --service-id ([Select ALL] for every one), every one for "all", else the one given, which the
/// caller made sure is offered. Sets --update in |args| from the dialog's answer where |policy|
/// says so.
UpdateChoice choose_update_items(Terminal& terminal, Console& console, Args& args,
                                 const OfferedItems& offered, const UpdatePolicy& policy);

/// One chosen item, as the run deals with it.
struct UpdateItem {
  std::string id;
  /// None when the id names nothing offered: the item keeps its result as it is, with no line.
  std::optional<std::string> name;
  /// The lines shown after the item's mark, one a line (a container's image references); empty
  /// when the mark ends the line (a service).
  std::string images;
  /// The item's entry in the --json document as far as it is known before the check.
  UpdateResult result;
  /// Whether its labels opt it out (PORTAINERCTL_LABELS): excluded as --excluded excludes.
  bool opted_out = false;
  /// What its image check is about: the image reference (a container's list Image, a service's
  /// spec image) and a container's local image id ("" when unknown, and for a service).
  std::string reference = {};
  std::string image_id = {};
};

/// What a run works on once it is chosen.
struct UpdateRun {
  /// The endpoint of the image-status requests.
  Id endpoint = 0;
  std::vector<UpdateItem> items;
  /// The width of the name column of the status lines.
  std::size_t name_width = 0;
  bool pull = false;
};

/// Runs |run| the way |policy| says: "Checking for updates ..." first, the image statuses asked
/// for ahead (up to |jobs| at a time) in the order of the status lines, each line and its action
/// dealt with in turn, then the Gotify message when something was found or refused. The cursor is
/// hidden while a line waits for its answer. The tally's completed is false when an answer that
/// cannot be decoded stopped the run.
UpdateTally run_update(PortainerApi& api, Console& console, std::size_t jobs,
                       const UpdatePolicy& policy, const UpdateRun& run);

}  // namespace pctl
