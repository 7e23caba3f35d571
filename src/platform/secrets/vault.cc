#include "platform/secrets/vault.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "util/text.h"

namespace pctl {
namespace {

using Json = nlohmann::json;

std::string without_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') {
    address.pop_back();
  }
  return address;
}

/// |path| fit for a URL path: '/' separates segments, every byte but the unreserved ones is
/// percent-encoded, and leading slashes are dropped.
std::string encode_secret_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string encoded;
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      std::array<char, 4> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "%%%02X", c);
      encoded += escaped.data();
    }
  }
  return encoded;
}

/// |text| on one line: line breaks and tabs become spaces, other control characters are dropped.
std::string one_line(std::string_view text) {
  std::string line;
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!line.empty() && line.back() != ' ') {
        line += ' ';
      }
    } else if (c >= 0x20 && c != 0x7f) {
      line += static_cast<char>(c);
    }
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

/// |text| with every occurrence of |secret| replaced by "<token>".
std::string masked(std::string text, const std::string& secret) {
  if (secret.empty()) {
    return text;
  }
  const std::string mask = "<token>";
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size())) {
    text.replace(at, secret.size(), mask);
  }
  return text;
}

/// " (Vault is sealed)": the texts of Vault's {"errors":[...]} body, or "" when it has none.
/// The server's words are not ours to trust: the token is masked in them.
std::string error_texts(const HttpResponse& response, const std::string& token) {
  Json body = Json::parse(response.body, nullptr, false);
  if (!body.is_object() || !body.contains("errors") || !body["errors"].is_array()) {
    return "";
  }
  std::string errors;
  for (const Json& error : body["errors"]) {
    if (!error.is_string()) {
      continue;
    }
    if (!errors.empty()) {
      errors += "; ";
    }
    errors += one_line(masked(error.get<std::string>(), token));
  }
  return errors.empty() ? "" : " (" + errors + ")";
}

/// Why a KV answer whose data.data is null holds no secret: its latest version was deleted or
/// destroyed.
std::string describe_missing_version(const Json& metadata) {
  if (metadata.is_object() && metadata.value("destroyed", false)) {
    return "the latest version is destroyed";
  }
  return "the latest version is deleted";
}

}  // namespace

VaultClient::VaultClient(HttpClient& http, std::string address, std::string token,
                         std::optional<std::string> ca_file, std::string pinned_keys)
    : http_(http),
      address_(without_trailing_slashes(std::move(address))),
      shown_address_(shown_address(address_)),
      token_(std::move(token)),
      ca_file_(std::move(ca_file)),
      pinned_keys_(std::move(pinned_keys)) {}

bool VaultClient::token_is_valid() {
  HttpResponse response = get("/v1/auth/token/lookup-self");
  if (response.status == 200) {
    return true;
  }
  if (response.status == 401 || response.status == 403) {
    // Vault looks the token up in the request's namespace: a token made in another one is
    // refused like a wrong token.
    refusal_ = one_line("Vault at " + shown_address_ + " answered " +
                        std::to_string(response.status) + error_texts(response, token_) +
                        (namespace_.empty()
                             ? "; a token made in a Vault namespace also needs VAULT_NAMESPACE"
                             : " in namespace " + namespace_));
    return false;
  }
  fail("Vault at " + shown_address_ + " answered " + std::to_string(response.status) +
       error_texts(response, token_) + " to the token check");
}

std::string VaultClient::read_secret(const std::string& path, const std::string& field) {
  const std::string encoded_path = encode_secret_path(path);
  const std::string name = "Vault secret secret/data/" + one_line(path) + ": ";
  HttpResponse response = get("/v1/secret/data/" + encoded_path);

  Json body = Json::parse(response.body, nullptr, false);
  const bool is_envelope = body.is_object() && body.contains("data") && body["data"].is_object();
  // A deleted or destroyed latest version comes back as 404 with the usual envelope, its data
  // null and its metadata filled.
  if ((response.status == 200 || response.status == 404) && is_envelope &&
      body["data"].contains("data") && body["data"]["data"].is_null()) {
    fail(name + describe_missing_version(body["data"].value("metadata", Json())));
  }
  if (response.status == 404) {
    fail(name + "not found" + error_texts(response, token_));
  }
  if (response.status == 401 || response.status == 403) {
    fail(name + "permission denied; the token may not read it");
  }
  if (response.status != 200) {
    fail(name + "Vault at " + shown_address_ + " answered " + std::to_string(response.status) +
         error_texts(response, token_));
  }
  if (body.is_discarded()) {
    fail(name + "the answer is not JSON");
  }
  if (!is_envelope || !body["data"].contains("data") || !body["data"]["data"].is_object()) {
    fail(name + "the answer holds no secret data");
  }
  const Json& data = body["data"]["data"];
  if (!data.contains(field)) {
    fail(name + "it has no field '" + one_line(field) + "'");
  }
  if (!data[field].is_string()) {
    fail(name + "its field '" + one_line(field) + "' is not text");
  }
  return data[field].get<std::string>();
}

HttpResponse VaultClient::get(const std::string& api_path) {
  if (holds_line_break_or_nul(token_)) {
    fail("The Vault token holds a line break or NUL character; it cannot be sent");
  }
  if (holds_line_break_or_nul(namespace_)) {
    fail("VAULT_NAMESPACE holds a line break or NUL character; it cannot be sent");
  }
  HttpRequest request;
  request.method = "GET";
  request.url = address_ + api_path;
  request.headers = {{"X-Vault-Token", token_}};
  if (!namespace_.empty()) request.headers.emplace_back("X-Vault-Namespace", namespace_);
  request.timeout_seconds = kTimeoutSeconds;
  request.ca_file = ca_file_;
  request.pinned_keys = pinned_keys_;
  request.trust_settings = {kVaultPinSetting, "VAULT_CACERT", ""};
  try {
    return http_.send(request);
  } catch (const TransportError& e) {
    // The client names the URL in its messages; the address said first is enough.
    std::string detail = e.what();
    const std::string url_suffix = " for url: " + shown_url_of(request);
    if (detail.ends_with(url_suffix)) {
      detail.erase(detail.size() - url_suffix.size());
    }
    fail("Cannot reach Vault at " + shown_address_ + ": " + detail);
  } catch (const MalformedRequest& e) {
    std::string detail = e.what();
    const std::string url_prefix = "Malformed URL '" + shown_url_of(request) + "': ";
    if (detail.starts_with(url_prefix)) {
      detail.erase(0, url_prefix.size());
    }
    fail("Invalid Vault address '" + one_line(shown_address_) + "': " + detail);
  }
}

void VaultClient::fail(const std::string& message) const {
  throw SecretStoreError(one_line(message));
}

}  // namespace pctl

namespace pctl {

std::unique_ptr<SecretStore> VaultConnector::connect(const std::string& address,
                                                     const std::string& token,
                                                     const SecretStoreOptions& options) {
  auto client = std::make_unique<VaultClient>(http_, address, token, options.ca_file, options.pins);
  client->set_namespace(options.name_space);
  return client;
}

}  // namespace pctl
