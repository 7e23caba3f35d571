/*
 * Turns each update result into one JSON object, in order, holding its endpoint, its name under
 * the caller's member key, its id, its image or null, and its status name, and passes the
 * resulting array to listing_json.
 */
#include "portainer/maintenance/update_results_json.h"

#include "portainer/inventory/json_listing.h"

namespace pctl {

std::string update_results_json(const std::vector<UpdateResult>& results,
                                const std::string& item_member) {
  Json document = Json::array();
  for (const UpdateResult& result : results) {
    Json item = Json::object();
    item["endpoint"] = result.endpoint;
    item[item_member] = result.name;
    item["id"] = result.id;
    item["image"] = result.image ? Json(*result.image) : Json(nullptr);
    item["status"] = update_status_name(result.status);
    // A reason is added only for statuses that carry one, and a check only when one was recorded.
    if (has_reason(result.status)) {
      item["reason"] = result.reason;
    }
    if (result.check) item["check"] = *result.check;
    document.push_back(std::move(item));
  }
  return listing_json(document);
}

}  // namespace pctl
