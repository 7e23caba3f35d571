#pragma once

#include <optional>
#include <string>

#include "platform/http/http.h"

namespace pctl {

/// Starts libcurl (and with it OpenSSL) for the whole process, once; later calls do nothing, and
/// calls from several threads at once are safe. The first request calls it, so a run that sends
/// none, such as --help, does not pay for starting TLS. Throws TransportError when libcurl cannot
/// start.
void init_http_library();

/// HttpClient over libcurl.
///
/// - Certificates are always verified: against the request's CA file, else the client's default
///   CA file, else the system trust store. A given CA file replaces the system store. A request
///   with pinned keys trusts an HTTPS server by its key alone: one of the pins, whatever its
///   certificate says; any other key is refused. Connections and TLS sessions are never shared
///   between requests of different trust.
/// - Redirects are not followed: a 3xx answer is returned as it is.
/// - The time-out bounds the connection attempt, every stretch without data moving either way,
///   and every stretch of that length moving fewer than kMinimumBytesPerSecond, never the whole
///   transfer, so a slow but steady answer is not cut off while a trickle is.
/// - A body longer than the request's max_body_bytes is cut off: ResponseTooLarge.
/// - Each thread keeps one libcurl handle and its connection cache, so consecutive calls from one
///   thread reuse a connection the server keeps open; threads never share a connection.
/// - A certificate that cannot be verified, or a key that is not one of the pins, is a
///   CertificateError (a TransportError) whose what() names the server ("the certificate of
///   <host>:<port> cannot be verified: <reason>. ..."), the pin of the key it showed (read over
///   a second connection that sends nothing) and the request's trust settings that would trust
///   it.
/// - TransportError::what() reads "<what went wrong> for url: <url>"; MalformedRequest::what()
///   for an address reads "Malformed URL '<url>': <what is wrong>", where <url> is the request's
///   shown address (shown_url_of: no password, no query value from a setting). Neither ever shows
///   a header value, which may be a credential.
class CurlHttpClient : public HttpClient {
 public:
  /// |default_ca_file|: PEM bundle for requests that name none (the product passes SSL_CERT_FILE).
  explicit CurlHttpClient(std::optional<std::string> default_ca_file = std::nullopt);

  HttpResponse send(const HttpRequest& request) override;

 private:
  std::optional<std::string> default_ca_file_;
};

}  // namespace pctl
