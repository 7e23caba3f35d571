#pragma once

#include <string>

namespace pctl::testing {

/// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost, made
/// with the openssl program in a fresh temporary directory. Files are removed on destruction.
struct TestCertificates {
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string dir;
  std::string ca_cert;      // PEM of the authority; trust it through SSL_CERT_FILE / VAULT_CACERT
  std::string server_cert;  // signed by the authority, subjectAltName IP:127.0.0.1, DNS:localhost
  std::string server_key;
  std::string other_ca_cert;  // an authority that signed nothing here, for refusal tests
  std::string server_pin;     // the pin of server_cert's key, "sha256//..."
  /// A certificate of the shape Portainer makes for itself when given none: self-signed ECDSA
  /// P-256, empty subject and issuer, names DNS:localhost and IP:0.0.0.0 only.
  std::string portainer_default_cert;
  std::string portainer_default_key;
  std::string portainer_default_pin;
};

/// One set per test process, made on first use.
const TestCertificates& shared_test_certificates();

}  // namespace pctl::testing
