#include "portainer/client/refusal.h"

#include "portainer/client/json.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pctl {

std::optional<std::string> refusal_reason(const HttpResponse& response) {
  if (response.status < 400) return std::nullopt;
  return answer_reason(response);
}

std::string answer_reason(const HttpResponse& response) {
  std::string detail = response.body;
  try {
    Json body = Json::parse(to_valid_utf8(response.body));
    // Portainer and Docker say why in "message", Gotify in "errorDescription".
    for (const char* field : {"message", "errorDescription"}) {
      if (body.is_object() && body.contains(field) && body[field].is_string()) {
        detail = body[field].get<std::string>();
        break;
      }
    }
  } catch (const Json::exception&) {
    // Not JSON (or a number beyond the range of a double): the body itself says why.
  }
  std::string reason = "status " + std::to_string(response.status);
  std::string_view trimmed = trim(detail);
  if (!trimmed.empty()) reason += ": " + printable_text(trimmed);
  return reason;
}

}  // namespace pctl
