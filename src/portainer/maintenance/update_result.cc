/*
 * Names each update status in the words of the --json document and groups the statuses. is_failure
 * marks the four that could not be done, and has_reason marks those that carry a reason.
 * take_image_status turns Portainer's image status text into a status.
 */
#include "portainer/maintenance/update_result.h"

namespace pctl {

std::string_view update_status_name(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::kUpToDate:
      return "up to date";
    case UpdateStatus::kOutdated:
      return "outdated";
    case UpdateStatus::kUpdated:
      return "updated";
    case UpdateStatus::kFailed:
      return "failed";
    case UpdateStatus::kUnknown:
      return "unknown";
    case UpdateStatus::kExcluded:
      return "excluded";
    case UpdateStatus::kSkipped:
      return "skipped";
    case UpdateStatus::kUnchanged:
      return "unchanged";
    case UpdateStatus::kUnhealthy:
      return "unhealthy";
    case UpdateStatus::kRolledBack:
      return "rolled back";
    case UpdateStatus::kRollbackFailed:
      return "rollback failed";
  }
  // Reached only for a value outside the enumerators, which is named "unknown".
  return "unknown";
}

bool is_failure(UpdateStatus status) {
  return status == UpdateStatus::kFailed || status == UpdateStatus::kUnhealthy ||
         status == UpdateStatus::kRolledBack || status == UpdateStatus::kRollbackFailed;
}

bool has_reason(UpdateStatus status) {
  // kUpToDate, kOutdated, kUpdated, kExcluded and kSkipped carry no reason.
  return is_failure(status) || status == UpdateStatus::kUnknown ||
         status == UpdateStatus::kUnchanged;
}

void take_image_status(UpdateResult& result, const std::string& status_text) {
  // Only the unknown cases set the reason; the other three leave any reason the result already
  // holds.
  if (status_text == "updated") {
    result.status = UpdateStatus::kUpToDate;
  } else if (status_text == "outdated") {
    result.status = UpdateStatus::kOutdated;
  } else if (status_text == "skipped") {
    result.status = UpdateStatus::kSkipped;
  } else if (status_text.empty()) {
    result.status = UpdateStatus::kUnknown;
    result.reason = "no image status in the answer";
  } else {
    result.status = UpdateStatus::kUnknown;
    result.reason = status_text;
  }
}

}  // namespace pctl
