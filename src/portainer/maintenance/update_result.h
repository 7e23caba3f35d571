#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// What an update or image-status run made of one item, in the words of its --json document.
/// The last four come only from a watched update (--wait): kUnchanged passed its watch on the
/// image it had before; kUnhealthy failed its watch; kRolledBack failed it and was put back;
/// kRollbackFailed failed it and could not be put back.
enum class UpdateStatus {
  kUpToDate,
  kOutdated,
  kUpdated,
  kFailed,
  kUnknown,
  kExcluded,
  kSkipped,
  kUnchanged,
  kUnhealthy,
  kRolledBack,
  kRollbackFailed,
};

/// One item of an update or image-status run (a container, a service or a stack), kept where its
/// status line is decided, for the --json document.
struct UpdateResult {
  std::string endpoint;
  std::string name;
  /// A number for a stack, text for a container or a service; null when there is none.
  Json id;
  std::optional<std::string> image;
  UpdateStatus status = UpdateStatus::kUnknown;
  /// Why, for kFailed, kUnknown and the statuses of a watch only (see has_reason).
  std::string reason;
  /// How the image was checked, "portainer" (its image-status route) or "engine" (through its
  /// Docker proxy); none when no check was made.
  std::optional<std::string> check = std::nullopt;
};

/// Whether |status| is an item that could not be done: refused, or failed its watch (rolled back
/// or not).
bool is_failure(UpdateStatus status);

/// Whether the --json document gives a reason with |status|.
bool has_reason(UpdateStatus status);

/// The document's word for |status|: "up to date", "outdated", ...
std::string_view update_status_name(UpdateStatus status);

/// Sets |result|'s status from the image status text Portainer answered: "updated" is up to date,
/// "outdated" outdated, "skipped" skipped; any other ("error", "preparing", ...) is unknown, the
/// text its reason, and no text (an answer without a status) is unknown too.
void take_image_status(UpdateResult& result, const std::string& status_text);

}  // namespace pctl
