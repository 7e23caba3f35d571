/*
 * Maps HTTP status codes to reason phrases and builds the failure text for an error status, where
 * an empty reason from the server falls back to the standard phrase.
 */
#include "platform/http/status.h"

#include <map>

namespace pctl {

std::string_view standard_reason_phrase(int status) {
  // Built once, on the first call, and only read afterwards; a code not listed, such as 418, gives
  // an empty phrase.
  static const std::map<int, std::string_view> phrases = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  auto it = phrases.find(status);
  return it == phrases.end() ? std::string_view() : it->second;
}

std::string http_status_error_text(int status, std::string_view reason, std::string_view url) {
  std::string text = std::to_string(status);
  // Every status below 500 is worded as a client error: 404 gives "404 Client Error: Not Found for
  // url: …", 503 gives "503 Server Error: …".
  text += status >= 500 ? " Server Error: " : " Client Error: ";
  text += reason.empty() ? standard_reason_phrase(status) : reason;
  text += " for url: ";
  text += url;
  return text;
}

}  // namespace pctl
