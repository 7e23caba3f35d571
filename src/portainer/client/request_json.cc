#include "portainer/api.h"

namespace pctl {

HttpResponse PortainerApi::_api_send_json(const std::string& method, const std::string& path,
                                          const Json& json, std::optional<int> timeout) const {
  HttpRequest request = make_request(method, path, 0);
  request.timeout_seconds = timeout;
  request.body =
      TextBody{json.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
  return send(request);
}

}  // namespace pctl
