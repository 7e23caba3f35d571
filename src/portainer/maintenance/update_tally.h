#pragma once

#include <cstddef>
#include <vector>

#include "portainer/maintenance/update_result.h"

namespace pctl {

/// What an update or image-status run found, for the exit status of a check.
struct UpdateTally {
  /// False when the run ended before its last item (or had nothing to look at).
  bool completed = true;
  /// Items whose image Portainer reported "outdated".
  std::size_t outdated = 0;
  /// Items whose check failed: no answer, an error status other than 500, an answer without a
  /// status, a stack that is not there, or the failure that ended the run early. Status 500 is
  /// Portainer's own "Unable to get the status of this image" (the registry could not be asked):
  /// the item's status is unknown ("?"), but the check was made.
  std::size_t failed_checks = 0;
  /// Every item in the order of its status line.
  std::vector<UpdateResult> results;

  UpdateTally& operator+=(const UpdateTally& other) {
    completed = completed && other.completed;
    outdated += other.outdated;
    failed_checks += other.failed_checks;
    results.insert(results.end(), other.results.begin(), other.results.end());
    return *this;
  }
};

}  // namespace pctl
