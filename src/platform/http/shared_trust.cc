#include "platform/http/shared_trust.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http/curl_handle.h"

namespace pctl {
namespace {

/// libcurl hands its SSL_CTX to our callback only when its TLS is OpenSSL of our major version.
bool curl_speaks_our_openssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr) return false;
  std::string_view name = info->ssl_version;
  const std::string ours = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
  return name.starts_with(ours) && OPENSSL_version_major() == OPENSSL_VERSION_MAJOR;
}

/// The anchors |ca_file| names, or libcurl's defaults; nullptr when they do not load.
X509_STORE* load_store(const std::optional<std::string>& ca_file) {
  std::optional<std::string> file = ca_file;
  std::optional<std::string> directory;
  if (!file) {
    EasyHandle probe(curl_easy_init());
    char* default_file = nullptr;
    char* default_directory = nullptr;
    if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &default_file) != CURLE_OK ||
        curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &default_directory) != CURLE_OK) {
      return nullptr;
    }
    if (default_file != nullptr) file = default_file;
    if (default_directory != nullptr) directory = default_directory;
    // Without built-in locations libcurl decides on its own what to trust; leave it to it.
    if (!file && !directory) return nullptr;
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const bool loaded = (!file || X509_STORE_load_file(store, file->c_str()) == 1) &&
                      (!directory || X509_STORE_load_path(store, directory->c_str()) == 1);
  // The flags libcurl sets on the stores it fills: look for issuers among the anchors first,
  // and accept a chain that ends at any anchor, an intermediate one included.
  if (!loaded ||
      X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  // OpenSSL works out what a certificate's extensions say the first time it needs them and
  // keeps the result in the certificate: done here, before any thread shares the store, so that
  // the handshakes on several threads only ever read the anchors.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      (void)X509_check_purpose(anchor, -1, 0);
    }
  }
  return store;
}

/// One store per trust key for the process, loaded on first use and never freed: the SSL
/// contexts of thread-local handles hold references to it until those threads end.
X509_STORE* shared_store(const std::optional<std::string>& ca_file) {
  static std::mutex mutex;
  static auto* stores = new std::map<std::string, X509_STORE*>;
  std::lock_guard lock(mutex);
  const std::string key = trust_key(ca_file);
  auto found = stores->find(key);
  if (found == stores->end()) {
    found = stores->emplace(key, load_store(ca_file)).first;
  }
  return found->second;
}

CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  auto* anchors = static_cast<X509_STORE*>(store);
  if (X509_STORE_up_ref(anchors) != 1) return CURLE_OUT_OF_MEMORY;
  // Takes the reference and frees the empty store libcurl made.
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), anchors);
  return CURLE_OK;
}

}  // namespace

std::string trust_key(const std::optional<std::string>& ca_file) {
  return ca_file ? "file:" + *ca_file : "system";
}

bool use_shared_trust(CURL* easy, const std::optional<std::string>& ca_file) {
  static const bool possible = curl_speaks_our_openssl();
  if (!possible) return false;
  X509_STORE* store = shared_store(ca_file);
  if (store == nullptr) return false;
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, install_store) != CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return false;
  }
  // libcurl loads nothing itself and caches nothing: the callback supplies the anchors.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  return true;
}

}  // namespace pctl
