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
};

/// One set per test process, made on first use.
const TestCertificates& shared_test_certificates();

}  // namespace pctl::testing
