#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pctl::sim {

/// JSON text as Go's json.Encoder writes it: compact, a line feed at the end, and with
/// |escape_html| the characters <, > and & written as \u003c, \u003e, \u0026 (Portainer, Vault
/// and Gotify escape them; Docker turns escaping off).
std::string go_json_text(const nlohmann::ordered_json& value, bool escape_html = true);

/// 200-style JSON answer, Content-Type application/json.
void reply_json(httplib::Response& res, int status, const nlohmann::ordered_json& body,
                bool escape_html = true);
/// Portainer's own JSON answer: like reply_json, without the trailing line feed (Portainer's
/// response writer drops the encoder's one).
void reply_portainer_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
/// An answer without a body (204, 304, and the 502 of an unreachable Docker host).
void reply_empty(httplib::Response& res, int status);

/// Portainer's own error: {"message","details"}, each member left out when empty.
void reply_portainer_error(httplib::Response& res, int status, std::string_view message,
                           std::string_view details);
/// The Docker Engine's error: {"message"}.
void reply_docker_error(httplib::Response& res, int status, std::string_view message);
/// Vault's error: {"errors":[...]}.
void reply_vault_errors(httplib::Response& res, int status, const std::vector<std::string>& errors);
/// Gotify's error: {"error":"<status text>","errorCode":<status>,"errorDescription":...}.
void reply_gotify_error(httplib::Response& res, int status, std::string_view description);

/// Go's http.NotFound, which gorilla/mux answers for a path without a route: 404, text/plain,
/// "404 page not found\n".
void reply_go_not_found(httplib::Response& res);

/// The status text Go's http.StatusText gives (used by Gotify's error body).
std::string_view status_text(int status);

}  // namespace pctl::sim
