#pragma once

#include <optional>
#include <string>

#include "platform/http/http.h"
#include "platform/http/key_pins.h"

namespace pctl {

/// How a server's certificate or key was refused, as libcurl reported it.
struct CertificateRefusal {
  /// The server as "host:port".
  std::string server;
  /// The host name the address names, which the certificate had to be made out to.
  std::string host;
  /// libcurl's words.
  std::string detail;
  /// OpenSSL's verification result (X509_V_OK when the chain passed and another check failed).
  long verify_result = 0;
  /// The key is not one of the request's pins.
  bool pin_mismatch = false;
};

/// The key that the server at |url| shows, read over a connection of its own that trusts the
/// server without any check, sends nothing and is closed at once: it serves only to show the
/// pin. nullopt, with the reason in |why_not|, when no certificate came.
std::optional<CertificateKey> fetch_server_key(const std::string& url,
                                               std::optional<int> timeout_seconds,
                                               std::string& why_not);

/// The one line of a CertificateError: the server, the reason in plain words, its key's pin
/// (|key|, or why it could not be read) and the settings in |names| that would trust it, written
/// as SETTING=value, with the command that shows the pin on the server itself to compare.
std::string certificate_failure_text(const CertificateRefusal& refusal,
                                     const std::optional<CertificateKey>& key,
                                     const std::string& why_no_pin, const TrustSettingNames& names);

}  // namespace pctl
