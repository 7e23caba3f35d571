#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portainer/client/json.h"

namespace pctl {

/// What an update or image-status run made of one item, in the words of its --json document.
enum class UpdateStatus { kUpToDate, kOutdated, kUpdated, kFailed, kUnknown, kExcluded, kSkipped };

/// One item of an update or image-status run (a container, a service or a stack), kept where its
/// status line is decided, for the --json document.
struct UpdateResult {
  std::string endpoint;
  std::string name;
  /// A number for a stack, text for a container or a service; null when there is none.
  Json id;
  std::optional<std::string> image;
  UpdateStatus status = UpdateStatus::kUnknown;
  /// Why, for kFailed and kUnknown only.
  std::string reason;
  /// How the image was checked, "portainer" (its image-status route) or "engine" (through its
  /// Docker proxy); none when no check was made.
  std::optional<std::string> check = std::nullopt;
};

/// The document's word for |status|: "up to date", "outdated", ...
std::string_view update_status_name(UpdateStatus status);

/// Sets |result|'s status from the image status text Portainer answered: "updated" is up to date,
/// "outdated" outdated, "skipped" skipped; any other ("error", "preparing", ...) is unknown, the
/// text its reason, and no text (an answer without a status) is unknown too.
void take_image_status(UpdateResult& result, const std::string& status_text);

}  // namespace pctl
