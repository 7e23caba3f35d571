/*
 * Builds a throwaway set of TLS files by running the openssl program in a fresh temporary
 * directory. It makes an authority, a second authority that signs nothing, a server certificate
 * signed by the first one, and a self-signed certificate with an empty subject, plus SHA-256 pins
 * of both server keys. Each shell step throws std::runtime_error when it fails.
 * shared_test_certificates keeps one instance in a function-local static that is built on the
 * first call; its destructor removes the directory when the process exits normally.
 */
#include "support/test_certs.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace pctl::testing {
namespace {

void run_or_throw(const std::string& command) {
  // std::system gives non-zero when the shell cannot run or the command exits non-zero; the output
  // is discarded, so only the command text reaches the exception.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate step failed: " + command);
  }
}

/// The pin of the key of |certificate|, as the openssl program computes it.
std::string pin_of(const std::string& certificate, const std::string& dir) {
  const std::string out = dir + "/pin.txt";
  // In a subshell: the file, not run_or_throw's /dev/null, takes the pipeline's output.
  run_or_throw("(openssl x509 -in '" + certificate +
               "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
               "-binary | base64 > '" +
               out + "')");
  std::ifstream in(out);
  std::string digest;
  in >> digest;
  // A SHA-256 digest is 32 bytes, and base64 turns that into 44 characters (11 groups of 4, one
  // '=' pad); any other length means the pipeline produced nothing usable.
  if (digest.size() != 44) throw std::runtime_error("no pin for " + certificate);
  return "sha256//" + digest;
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pctl-certs-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the path of the
  // directory it created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
  ca_cert = dir + "/ca.crt";
  server_cert = dir + "/server.crt";
  server_key = dir + "/server.key";
  other_ca_cert = dir + "/other-ca.crt";
  {
    std::ofstream ext(dir + "/ext.cnf");
    // The signing step reads this file through -extfile, which puts the names and the server-auth
    // usage into server.crt; the request itself carries only CN=localhost.
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
  }
  // Every path is single-quoted so the shell takes it as one word even when the temporary
  // directory contains spaces.
  const std::string d = "'" + dir + "'";
  run_or_throw(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
      "/ca.key -out " + d + "/ca.crt -days 30 -subj '/CN=portainerctl test CA'");
  run_or_throw(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
      "/other-ca.key -out " + d + "/other-ca.crt -days 30 -subj '/CN=portainerctl other CA'");
  run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
               "/server.key -out " + d + "/server.csr -subj '/CN=localhost'");
  run_or_throw("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
               "/ca.key -CAcreateserial -out " + d + "/server.crt -days 30 -extfile " + d +
               "/ext.cnf");
  // The pin can only be taken here, after the signing step has written server.crt.
  server_pin = pin_of(server_cert, dir);
  portainer_default_cert = dir + "/portainer-default.crt";
  portainer_default_key = dir + "/portainer-default.key";
  run_or_throw("openssl ecparam -name prime256v1 -genkey -noout -out " + d +
               "/portainer-default.key");
  // "-subj /" leaves the subject empty, and the -addext options add a non-CA constraint, key
  // usages and the two names.
  run_or_throw("openssl req -new -x509 -key " + d + "/portainer-default.key -out " + d +
               "/portainer-default.crt -days 30 -subj / -addext basicConstraints=critical,CA:FALSE"
               " -addext keyUsage=critical,digitalSignature,keyEncipherment"
               " -addext extendedKeyUsage=serverAuth"
               " -addext subjectAltName=DNS:localhost,IP:0.0.0.0");
  portainer_default_pin = pin_of(portainer_default_cert, dir);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

const TestCertificates& shared_test_certificates() {
  static const TestCertificates certificates;
  return certificates;
}

}  // namespace pctl::testing
