#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pctl {

/// A server's public-key pin, as libcurl's CURLOPT_PINNEDPUBLICKEY takes it: "sha256//" and the
/// standard Base64 of the SHA-256 digest of the key (the DER of the certificate's
/// SubjectPublicKeyInfo), 44 characters.
inline constexpr std::string_view kPinPrefix = "sha256//";

/// The pins |text| lists, one or more separated by ';' (blanks around each are ignored), joined
/// by ';' without blanks; nullopt when any is not a pin of that form or the list is empty.
std::optional<std::string> normalized_pins(std::string_view text);

/// What a server's certificate tells about how it can be trusted.
struct CertificateKey {
  /// The pin of its key.
  std::string pin;
  /// Its issuer's name is empty, as in the certificate Portainer makes for itself: no authority
  /// in a bundle can vouch for it here.
  bool names_no_issuer = false;
};

/// The key of the first certificate in |pem|; nullopt when it holds none.
std::optional<CertificateKey> key_of_certificate(std::string_view pem);

/// Whether |pem| is a bundle OpenSSL loads as trust anchors: one or more PEM certificates, and
/// nothing it cannot read.
bool is_pem_certificate_bundle(std::string_view pem);

/// The end of a command that prints a pin: it reads a public key (PEM) on standard input, as
/// "openssl x509 -pubkey -noout" prints the key of a certificate.
inline constexpr std::string_view kPinOfPublicKeyOnInput =
    "openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64";

}  // namespace pctl
