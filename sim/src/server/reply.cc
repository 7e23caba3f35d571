/*
 * Builds the JSON and error answers of the simulated servers, each shaped as that real server
 * writes it. go_json_text produces the encoder text every JSON reply starts from; the Portainer
 * and Gotify helpers then strip its final line feed, while Docker's helper turns the HTML escaping
 * off.
 */
#include "server/reply.h"

namespace pctl::sim {

using Json = nlohmann::ordered_json;

std::string go_json_text(const Json& value, bool escape_html) {
  // Compact dump (indent -1); invalid UTF-8 in a string is replaced instead of throwing, so any
  // value can be written.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (escape_html) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
      if (c == '<') {
        escaped += "\\u003c";
      } else if (c == '>') {
        escaped += "\\u003e";
      } else if (c == '&') {
        escaped += "\\u0026";
      } else {
        escaped += c;
      }
    }
    text = std::move(escaped);
  }
  text += '\n';
  return text;
}

void reply_json(httplib::Response& res, int status, const Json& body, bool escape_html) {
  res.status = status;
  res.set_content(go_json_text(body, escape_html), "application/json");
}

void reply_portainer_json(httplib::Response& res, int status, const Json& body) {
  std::string text = go_json_text(body);
  // Drops the line feed go_json_text always appends, so pop_back never meets an empty string.
  text.pop_back();
  res.status = status;
  res.set_content(text, "application/json");
}

void reply_empty(httplib::Response& res, int status) {
  res.status = status;
  res.body.clear();
}

void reply_portainer_error(httplib::Response& res, int status, std::string_view message,
                           std::string_view details) {
  Json body = Json::object();
  // An empty message or details is left out, so with both empty the body is {}.
  if (!message.empty()) body["message"] = message;
  if (!details.empty()) body["details"] = details;
  reply_portainer_json(res, status, body);
}

void reply_docker_error(httplib::Response& res, int status, std::string_view message) {
  reply_json(res, status, Json{{"message", message}}, false);
}

void reply_vault_errors(httplib::Response& res, int status,
                        const std::vector<std::string>& errors) {
  reply_json(res, status, Json{{"errors", errors}});
}

void reply_gotify_error(httplib::Response& res, int status, std::string_view description) {
  // For a status outside the status_text table the error member is an empty string.
  Json body = {
      {"error", status_text(status)}, {"errorCode", status}, {"errorDescription", description}};
  // Gin writes JSON without the encoder's trailing line feed.
  std::string text = go_json_text(body);
  text.pop_back();
  res.status = status;
  res.set_content(text, "application/json; charset=utf-8");
}

void reply_go_not_found(httplib::Response& res) {
  res.status = 404;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

std::string_view status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace pctl::sim
