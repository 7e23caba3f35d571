#pragma once

#include <string>
#include <vector>

#include "portainer/maintenance/update_result.h"

namespace pctl {

/// The --json document of an update or image-status run: one object per result, in order, with
/// "endpoint", |item_member| ("container", "service" or "stack") for the name, "id", "image"
/// (null when not known), "status", and "reason" for a failed or unknown one.
std::string update_results_json(const std::vector<UpdateResult>& results,
                                const std::string& item_member);

}  // namespace pctl
