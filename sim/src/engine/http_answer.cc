/*
 * Parses a complete HTTP/1.1 response: the status line, then the Content-Type, Transfer-Encoding
 * and Content-Length headers, then the body by the framing those headers choose. Any malformed or
 * truncated part becomes a status-0 answer with an error message, matching what EngineClient
 * reports for an unreachable engine.
 */
#include "engine/http_answer.h"

#include <cstdlib>
#include <optional>

#include "util/text.h"

namespace pctl::sim {
namespace {

// Status stays 0, which docker_call treats as an unreachable engine.
EngineAnswer failure(std::string error) {
  EngineAnswer answer;
  answer.error = std::move(error);
  return answer;
}

/// The body of a chunked transfer, or nullopt when it is cut short or malformed.
std::optional<std::string> dechunk(const std::string& data) {
  std::string body;
  std::size_t at = 0;
  while (true) {
    const std::size_t line_end = data.find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    // The size stops at an extension's ";" or the CR: "1a;x\r\n" gives 26 bytes.
    const std::string size_text = data.substr(at, data.find_first_of(";\r", at) - at);
    char* end = nullptr;
    const unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
    // An empty size, or anything after the hex digits, is malformed.
    if (size_text.empty() || end == nullptr || *end != '\0') return std::nullopt;
    at = line_end + 2;
    // The last, zero-size chunk ends the body; any trailers after it are ignored.
    if (size == 0) return body;
    // The chunk's data and its closing CRLF must both have arrived.
    if (data.size() < at + size + 2) return std::nullopt;
    body.append(data, at, size);
    // Skips the CRLF after the data without checking it.
    at += size + 2;
  }
}

}  // namespace

EngineAnswer parse_http_answer(const std::string& received, bool head_request) {
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos) return failure("the engine's answer has no complete head");
  const std::string head = received.substr(0, head_end);
  const std::string data = received.substr(head_end + 4);

  const std::size_t status_end = head.find("\r\n");
  const std::string status_line = head.substr(0, status_end);
  // "HTTP/1.1 200" is 12 characters, the shortest line with a three-digit status at offset 9.
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
    return failure("the engine's answer is not HTTP: " + status_line);
  }
  EngineAnswer answer;
  // atoi stops at the space: "200 OK" gives 200.
  answer.status = std::atoi(status_line.c_str() + 9);
  if (answer.status < 100 || answer.status > 599) return failure("bad status: " + status_line);

  bool chunked = false;
  std::optional<std::size_t> length;
  // Headers start after the status line; a head with nothing else has none.
  std::size_t at = status_end == std::string::npos ? head.size() : status_end + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    // A line without a colon is skipped rather than rejected.
    if (colon == std::string::npos) continue;
    const std::string name = to_lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "content-type") answer.content_type = value;
    if (name == "transfer-encoding" && to_lower(value) == "chunked") chunked = true;
    // A non-numeric length reads as 0, giving an empty body.
    if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
  }

  // These answers end at the head, whatever Content-Length says.
  if (head_request || answer.status < 200 || answer.status == 204 || answer.status == 304) {
    return answer;
  }
  // Chunked framing takes precedence over Content-Length when both are present.
  if (chunked) {
    std::optional<std::string> body = dechunk(data);
    if (!body) return failure("the engine's chunked answer was cut short");
    answer.body = std::move(*body);
  } else if (length) {
    if (data.size() < *length) return failure("the engine's answer was cut short");
    // Bytes beyond the length are dropped.
    answer.body = data.substr(0, *length);
  } else {
    // With no framing the body is everything up to the close.
    answer.body = data;
  }
  return answer;
}

}  // namespace pctl::sim
