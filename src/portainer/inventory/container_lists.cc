/*
 * Fetches one Docker container list. A status other than 200 gives a ContainerList holding that
 * status and the server's reason. A 200 body that is not valid JSON becomes a DecodeError naming
 * the shown request address.
 */
#include "portainer/inventory/container_lists.h"

#include "platform/errors.h"
#include "portainer/api.h"
#include "portainer/client/refusal.h"

namespace pctl {

ContainerLists::ContainerLists(const PortainerApi& api, Platform& platform)
    : api_(api), platform_(platform) {}

ContainerList ContainerLists::get(const std::string& path) const {
  HttpResponse response = api_._api_get_response(path, 120);
  if (response.status != 200) {
    return ContainerList{response.status, false, {}, answer_reason(response)};
  }
  try {
    return read_container_list_answer(response.body);
  } catch (const Json::exception& e) {  // a syntax error, or a number beyond a double
    throw DecodeError("invalid JSON from " + api_.shown_request_url(path) + ": " + e.what());
  }
}

}  // namespace pctl
