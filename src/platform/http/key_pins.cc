/*
 * Turns pin lists and PEM text into the forms libcurl and OpenSSL take. normalized_pins checks
 * each ';'-separated pin against the exact text libcurl compares. key_of_certificate hashes a
 * certificate's public key into such a pin. is_pem_certificate_bundle tells whether a file would
 * load as trust anchors. The OpenSSL objects involved are owned by unique_ptr deleters, so every
 * early return frees them.
 */
#include "platform/http/key_pins.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "util/base64.h"
#include "util/text.h"

namespace pctl {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

std::unique_ptr<BIO, BioDeleter> memory_reader(std::string_view bytes) {
  // BIO_new_mem_buf takes an int length, so a larger input yields nullptr instead of a truncated
  // view.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  return std::unique_ptr<BIO, BioDeleter>(
      BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

/// "sha256//" and the canonical Base64 of 32 bytes: 43 letters, the last of which carries two
/// zero bits of padding, and one "=". libcurl compares the text, so no other spelling matches.
bool is_pin(std::string_view pin) {
  if (!pin.starts_with(kPinPrefix)) return false;
  std::string_view digest = pin.substr(kPinPrefix.size());
  // 32 bytes make 44 Base64 characters, the last being the single '=' of padding.
  if (digest.size() != 44 || digest.back() != '=') return false;
  digest.remove_suffix(1);
  if (!std::all_of(digest.begin(), digest.end(), is_base64_letter)) return false;
  // 43 letters carry 258 bits for a 256-bit digest, so the last letter's low two bits must be
  // zero: its value is a multiple of 4.
  return std::string_view("AEIMQUYcgkosw048").find(digest.back()) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> normalized_pins(std::string_view text) {
  std::string pins;
  // Each pass takes the text up to the next ';'. An empty input, ";;" or a trailing ';' yields an
  // empty piece that fails is_pin, so the whole list is refused.
  while (true) {
    const std::size_t end = text.find(';');
    const std::string_view pin = trim(text.substr(0, end));
    if (!is_pin(pin)) return std::nullopt;
    if (!pins.empty()) pins += ';';
    pins += pin;
    if (end == std::string_view::npos) return pins;
    text.remove_prefix(end + 1);
  }
}

std::optional<CertificateKey> key_of_certificate(std::string_view pem) {
  auto reader = memory_reader(pem);
  if (!reader) return std::nullopt;
  std::unique_ptr<X509, X509Deleter> certificate(
      PEM_read_bio_X509(reader.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::nullopt;
  unsigned char* der = nullptr;
  // i2d allocates |der|; it is freed before the hash result is checked, so neither outcome leaks
  // it.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
  if (length <= 0) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(),
                                 &digest_length, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) return std::nullopt;
  CertificateKey key;
  key.pin =
      std::string(kPinPrefix) +
      base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest_length));
  key.names_no_issuer = X509_NAME_entry_count(X509_get_issuer_name(certificate.get())) == 0;
  return key;
}

bool is_pem_certificate_bundle(std::string_view pem) {
  auto reader = memory_reader(pem);
  if (!reader) return false;
  // What X509_STORE_load_file reads: it refuses the whole file when any part does not parse.
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
      PEM_X509_INFO_read_bio(reader.get(), nullptr, nullptr, nullptr));
  if (!infos) return false;
  // Entries holding only a CRL or key carry no certificate, so a file of those alone is not a
  // bundle.
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) return true;
  }
  return false;
}

}  // namespace pctl
