#include "portainer/inventory/json_listing.h"

namespace pctl {

std::string listing_json(const Json& document) {
  std::string text = document.dump(-1, ' ', true, Json::error_handler_t::replace);
  // The one control character the ASCII escaping keeps raw; it can only stand inside a string.
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out + "\n";
}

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
    if (result.status == UpdateStatus::kFailed || result.status == UpdateStatus::kUnknown) {
      item["reason"] = result.reason;
    }
    document.push_back(std::move(item));
  }
  return listing_json(document);
}

}  // namespace pctl
