/*
 * Prints the loaded stacks sorted by name, optionally limited to one endpoint, either as one line
 * of JSON or as a table followed by a total. A stack whose Status is 3 or 4 is marked deploying or
 * error.
 */
#include <algorithm>

#include "portainer/api.h"
#include "portainer/inventory/json_listing.h"
#include "util/text.h"

namespace pctl {

void PortainerApi::print_stacks(const Args& args_in) {
  StackRecords records = get_stacks();
  std::optional<Id> only;
  // The text "all" means every endpoint, so only stays empty. Because an endpoint argument was
  // still given, a stack whose endpoint is missing from the endpoint list is dropped below.
  if (args_in.endpoint_id && *args_in.endpoint_id != "all") {
    // An unknown id or name throws UnknownEndpoint here, before any row is built.
    only = resolve_reference(Key(*args_in.endpoint_id)).first;
  }
  struct Row {
    Json id;
    std::string name;
    std::string endpoint;
    std::string deploy;  // "deploying" or "error" (Status 3 or 4 of a server that deploys in the
                         // background); empty otherwise
  };
  std::vector<Row> rows;
  for (const Json& record : records) {
    // get_stacks returns only records with an integer EndpointId and Id and a text Name, so these
    // reads find their members.
    Id endpoint = record["EndpointId"].get<Id>();
    const std::string* endpoint_name_found = endpoints.by_id.find(endpoint);
    if (args_in.endpoint_id) {
      if (endpoint_name_found == nullptr) continue;
      if (only && endpoint != *only) continue;
    }
    std::string name = record["Name"].get<std::string>();
    // This is reached only when no endpoint argument was given; the stack is kept and shown with
    // the endpoint "?".
    if (endpoint_name_found == nullptr) {
      platform_.log.debug("KeyError getting endpoint name for stack " + printable_text(name) +
                          " : " + std::to_string(endpoint));
    }
    auto status = record.find("Status");
    // A missing or non-integer Status counts as 0, which gives no deploy mark.
    const int deploy_status =
        status != record.end() && status->is_number_integer() ? status->get<int>() : 0;
    rows.push_back({record["Id"], name, endpoint_name_found != nullptr ? *endpoint_name_found : "?",
                    deploy_status == 3   ? "deploying"
                    : deploy_status == 4 ? "error"
                                         : ""});
  }
  // A stable sort keeps stacks that share a name in the order the server listed them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.name < b.name; });
  if (args_in.json) {
    Json document = Json::array();
    for (const auto& row : rows) {
      Json entry = {{"StackID", row.id}, {"Name", row.name}, {"Endpoint", row.endpoint}};
      if (!row.deploy.empty()) entry["Deploy"] = row.deploy;
      document.push_back(std::move(entry));
    }
    platform_.console.data(listing_json(document));
    return;
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    std::string name = printable_text(row.name);
    if (!row.deploy.empty()) name += " (" + row.deploy + ")";
    // The id cell is the JSON text of the record's Id member, for example 12.
    cells.push_back({row.id.dump(), name, printable_text(row.endpoint)});
  }
  // The total counts the rows left after filtering, not every stack the server returned.
  platform_.console.out(markdown_table({"StackID", "Name", "Endpoint"}, cells) +
                        "Total stacks: " + std::to_string(rows.size()) + "\n");
}

}  // namespace pctl
