#pragma once

#include <optional>
#include <string>

#include "platform/http/http.h"

namespace pctl {

/// What an answer says, for a line about it: "status N", then ": " and the server's "message"
/// (Portainer, Docker) or "errorDescription" (Gotify), else its body, made printable, when there
/// is one.
std::string answer_reason(const HttpResponse& response);

/// Why Portainer refused a request, from its answer: nullopt for a status below 400, otherwise
/// its answer_reason.
std::optional<std::string> refusal_reason(const HttpResponse& response);

}  // namespace pctl
