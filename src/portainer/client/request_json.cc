/*
 * Sends |json| with any method. The timeout is set after make_request, so a nullopt timeout
 * reaches the request as nullopt.
 */
#include "portainer/api.h"

namespace pctl {

HttpResponse PortainerApi::_api_send_json(const std::string& method, const std::string& path,
                                          const Json& json, std::optional<int> timeout) const {
  HttpRequest request = make_request(method, path, 0);
  request.timeout_seconds = timeout;
  request.body = TextBody{compact_json(json), "application/json"};
  return send(request);
}

}  // namespace pctl
