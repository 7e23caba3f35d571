/*
 * Builds the notification text of an update run from the names that were updated, refused, and
 * failed after their watch.
 */
#include "portainer/maintenance/update_notice.h"

#include "util/text.h"

namespace pctl {

std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed) {
  if (failed.empty()) return prefix + join(updated, ", ");
  std::string failures = "failed to update: " + join(failed, ", ");
  // With nothing updated, "Services " replaces the prefix: failed {"web"} gives "Services failed
  // to update: web".
  if (updated.empty()) return "Services " + failures;
  return prefix + join(updated, ", ") + "; " + failures;
}

std::string update_notice(const std::string& prefix, const std::vector<std::string>& updated,
                          const std::vector<std::string>& failed,
                          const std::vector<std::string>& failed_after) {
  if (failed_after.empty()) return update_notice(prefix, updated, failed);
  std::string failures = "failed after the update: " + join(failed_after, ", ");
  // When there are only watch failures, the text also starts with "Services " instead of the
  // prefix.
  if (updated.empty() && failed.empty()) return "Services " + failures;
  return update_notice(prefix, updated, failed) + "; " + failures;
}

}  // namespace pctl
