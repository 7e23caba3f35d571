/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and throws when it fails or yields other
 * than 32 bytes.
 */
#include "platform/os/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace pctl {

Sha256 sha256(std::string_view data) {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return digest;
}

}  // namespace pctl
