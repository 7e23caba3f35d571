#pragma once

#include <optional>
#include <string>

#include "platform/http/http.h"
#include "platform/secrets/secret_store.h"

namespace pctl {

/// The setting that pins the key of Vault's server.
inline constexpr const char* kVaultPinSetting = "PORTAINERCTL_VAULT_PIN";

/// SecretStore over the HashiCorp Vault HTTP API: the token is checked with
/// GET /v1/auth/token/lookup-self and secrets are read from the key-value (version 2) engine
/// mounted at "secret". Every call sends the token in the X-Vault-Token header, and the
/// namespace, when there is one, in X-Vault-Namespace (as Vault's own clients do with
/// VAULT_NAMESPACE). No message ever shows the token, nor a password or query value of the
/// address.
class VaultClient : public SecretStore {
 public:
  /// Each call waits at most this long for the connection and for each stretch of the answer.
  static constexpr int kTimeoutSeconds = 10;

  /// |address| is the server's base address such as "https://127.0.0.1:8200" (trailing slashes
  /// are ignored). |ca_file|, when given, verifies the server instead of |http|'s default
  /// (the product passes VAULT_CACERT, else SSL_CERT_FILE). |pinned_keys|, when not empty,
  /// trusts the server by its key instead (HttpRequest::pinned_keys).
  VaultClient(HttpClient& http, std::string address, std::string token,
              std::optional<std::string> ca_file, std::string pinned_keys = "");

  /// Every request from now on goes to the namespace |vault_namespace| ("" the root namespace:
  /// no header).
  void set_namespace(std::string vault_namespace) { namespace_ = std::move(vault_namespace); }

  /// 200 gives true; 401 and 403 give false.
  bool token_is_valid() override;
  /// "Vault at {address} answered 403 (permission denied)", with a word on the namespace.
  std::string refusal() const override { return refusal_; }

  /// data.data.|field| of GET /v1/secret/data/|path|, which must be text.
  std::string read_secret(const std::string& path, const std::string& field) override;

 private:
  /// Sends GET |api_path|; throws SecretStoreError when no answer came back.
  HttpResponse get(const std::string& api_path);
  /// Throws |message|, kept to one line, as a SecretStoreError.
  [[noreturn]] void fail(const std::string& message) const;

  HttpClient& http_;
  std::string address_;
  std::string shown_address_;  // the address as messages show it: no password, no query value
  std::string token_;
  std::optional<std::string> ca_file_;
  std::string namespace_;
  std::string refusal_;
  std::string pinned_keys_;
};

}  // namespace pctl

namespace pctl {

/// Opens VaultClient connections with the CA file, pins and namespace the run's settings give.
class VaultConnector : public SecretStoreConnector {
 public:
  explicit VaultConnector(HttpClient& http) : http_(http) {}
  std::unique_ptr<SecretStore> connect(const std::string& address, const std::string& token,
                                       const SecretStoreOptions& options) override;

 private:
  HttpClient& http_;
};

}  // namespace pctl
