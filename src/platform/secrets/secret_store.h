#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace pctl {

/// The secret store could not answer: unreachable, a server error, or a secret that is missing
/// or unreadable. what() is one line naming the address or the path.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A connection to the secret store that holds the Portainer API keys. Abstract so tests can
/// replace it; the real one is VaultClient.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  /// True when the store accepts the token, false when it refuses it.
  /// Throws SecretStoreError when the store cannot be reached or answers with a server error.
  virtual bool token_is_valid() = 0;

  /// After token_is_valid() gave false: the store's answer as one line (its address, the
  /// status and its own words), or "" when it has nothing to add.
  virtual std::string refusal() const { return ""; }

  /// The field |field| of the latest version of the key-value secret at |path|.
  /// Throws SecretStoreError naming the path when it is missing or unreadable.
  virtual std::string read_secret(const std::string& path, const std::string& field) = 0;
};

}  // namespace pctl

namespace pctl {

/// How a connection trusts its store's server and which part of the store it uses, as the run's
/// settings give them.
struct SecretStoreOptions {
  /// PEM bundle of the authorities that verify the server; none: the system's.
  std::optional<std::string> ca_file;
  /// Pins of the server's key, "sha256//<base64>" joined by ';' (empty: none).
  std::string pins;
  /// The namespace every request names (empty: none).
  std::string name_space;
};

/// Opens secret store connections. Abstract so tests can replace it; the real one is
/// VaultConnector.
class SecretStoreConnector {
 public:
  virtual ~SecretStoreConnector() = default;
  /// A connection to the store at |address| that authenticates with |token|. Sends nothing yet.
  virtual std::unique_ptr<SecretStore> connect(const std::string& address, const std::string& token,
                                               const SecretStoreOptions& options) = 0;
};

}  // namespace pctl
