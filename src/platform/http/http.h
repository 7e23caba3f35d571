#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/shown_address.h"

namespace pctl {

/// One named part of a multipart form. A part with a file name is sent as a file part,
/// without a content type of its own.
struct MultipartPart {
  std::string name;
  std::string content;
  std::optional<std::string> file_name;
};

struct NoBody {};
/// A body sent as it is, with the given Content-Type header.
struct TextBody {
  std::string content;
  std::string content_type;
};
/// application/x-www-form-urlencoded fields, percent-encoded by the client.
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields;
};
/// multipart/form-data, parts sent in this order.
struct MultipartBody {
  std::vector<MultipartPart> parts;
};

using HttpBody = std::variant<NoBody, TextBody, FormBody, MultipartBody>;

/// The response body cap a request has unless its sender sets another: far above the largest
/// list a big site returns, far below what would exhaust memory.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{32} << 20;

/// Below this many bytes a second for a whole time-out window, a transfer counts as timed out.
inline constexpr long kMinimumBytesPerSecond = 256;
/// A request with a time-out ends, whatever the server does, within this many of its time-outs.
inline constexpr int kWholeRequestTimeouts = 2;

/// The settings a failure to trust a server names as its fix, so that the line says what to set.
struct TrustSettingNames {
  /// The setting that pins the server's key, such as "PORTAINERCTL_VAULT_PIN"; empty: none.
  std::string pin;
  /// The setting that names the bundle of authorities the server is verified against.
  std::string authorities = "SSL_CERT_FILE";
  /// A command run where the server is that prints the pin of its certificate; empty: the
  /// generic one, reading the server's certificate file.
  std::string pin_command;
};

struct HttpRequest {
  std::string method;  // GET, POST, PUT, DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  HttpBody body;
  /// Bounds the connection attempt, each wait for response data, and each stretch of that length
  /// moving fewer than kMinimumBytesPerSecond; no whole-transfer cap. Unset: no time-out.
  std::optional<int> timeout_seconds;
  /// A body longer than this ends the transfer with ResponseTooLarge.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  /// PEM bundle used to verify the server instead of the client's default trust store.
  std::optional<std::string> ca_file;
  /// Public-key pins of the server ("sha256//<base64>", several joined by ';'). Set: an HTTPS
  /// server is trusted when its key is one of them, whatever its certificate's names and issuer,
  /// and no authority is consulted. Empty: the certificate is verified.
  std::string pinned_keys;
  /// What a certificate failure names as its fix.
  TrustSettingNames trust_settings;
  /// The address as every text about this request shows it (errors, dry runs). Empty: the url
  /// through shown_address, every query value masked. A sender that joins a base address from a
  /// setting with a path and query of its own sets it: the base masked, its own part as it is.
  std::string shown_url;
};

/// The address texts about |request| show: its shown_url, else its url with credentials masked.
inline std::string shown_url_of(const HttpRequest& request) {
  return request.shown_url.empty() ? shown_address(request.url) : request.shown_url;
}

struct HttpResponse {
  int status = 0;
  std::string reason;  // reason phrase of the status line, may be empty
  std::string body;
  /// The header lines of the final answer, name and value as they came (value trimmed).
  std::vector<std::pair<std::string, std::string>> headers = {};

  /// The value of the first header named |name| (compared ignoring case); nullopt if none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

/// Sends HTTP requests. Abstract so tests can replace it; the real one is CurlHttpClient.
/// Safe to call from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  /// Sends |request| and returns the response, whatever its status.
  /// Throws MalformedRequest before sending anything when the URL has no http or https scheme or
  /// is not a valid address, or when a header value holds CR, LF or NUL.
  /// Throws TransportError when no response was obtained (refused, unresolvable, TLS, time-out),
  /// ResponseTooLarge (a TransportError) when the body outgrows the request's cap.
  virtual HttpResponse send(const HttpRequest& request) = 0;

  /// From now on no request waits longer than |seconds| where its time-out would let it wait
  /// longer (or without end). Call it before requests are sent from other threads.
  void limit_timeouts(int seconds) { timeout_limit_ = seconds; }

 protected:
  /// The time-out |request| gets: its own, shortened to the limit when one is set.
  std::optional<int> effective_timeout(const HttpRequest& request) const {
    if (!timeout_limit_) return request.timeout_seconds;
    if (!request.timeout_seconds) return timeout_limit_;
    return std::min(*request.timeout_seconds, *timeout_limit_);
  }

 private:
  std::optional<int> timeout_limit_;
};

}  // namespace pctl
