#pragma once

#include <string>
#include <vector>

#include "portainer/client/json.h"
#include "portainer/maintenance/update_result.h"

namespace pctl {

/// |document| as one line of JSON for standard output, ending with a line feed. Every character
/// outside printable ASCII is written as a \u escape, so server text cannot reach the terminal as
/// control characters; bytes that are not UTF-8 become U+FFFD.
std::string listing_json(const Json& document);

/// The --json document of an update or image-status run: one object per result, in order, with
/// "endpoint", |item_member| ("container", "service" or "stack") for the name, "id", "image"
/// (null when not known), "status", and "reason" for a failed or unknown one.
std::string update_results_json(const std::vector<UpdateResult>& results,
                                const std::string& item_member);

}  // namespace pctl
