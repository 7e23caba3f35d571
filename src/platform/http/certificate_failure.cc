/*
 * Explains a refused TLS certificate or key in the one line of a CertificateError.
 * fetch_server_key reads the server's key and pin over a separate unverified, connect-only
 * transfer. certificate_failure_text then writes either the changed-key text on a pin mismatch, or
 * a plain reason from reason_of. It adds the pin or why the pin is missing. When TrustSettingNames
 * names the settings, it also gives the advice to set them.
 */
#include "platform/http/certificate_failure.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <string_view>

#include "platform/http/curl_handle.h"
#include "platform/http/key_pins.h"

namespace pctl {
namespace {

/// What is wrong with the certificate, in plain words, and whether an authority in the bundle
/// would mend it.
struct Reason {
  // Follows "cannot be verified: " in the message, so it is a clause without a final stop.
  std::string words;
  // True only for issuer-chain failures, where a bundle holding the issuing authority could let
  // verification pass.
  bool authority_may_mend = false;
};

Reason reason_of(const CertificateRefusal& refusal, const std::optional<CertificateKey>& key) {
  const std::string_view detail = refusal.detail;
  // Checked first: a certificate without an issuer name is reported as such whatever OpenSSL's
  // result, judged from libcurl's words or the key read off the server.
  if (detail.find("X509-issuer name") != std::string_view::npos || (key && key->names_no_issuer)) {
    return {
        "it names no issuer, which this system's TLS library refuses to verify (the "
        "certificate Portainer makes for itself when given none is of this kind)",
        false};
  }
  // A host mismatch is recognised from libcurl's words, since the verify result may be X509_V_OK
  // when the chain itself passed.
  if (detail.find("target host name") != std::string_view::npos ||
      detail.find("common name from peer") != std::string_view::npos) {
    return {"it is not made out to " + refusal.host, false};
  }
  switch (refusal.verify_result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return {"it is self-signed and not among the trusted authorities", true};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return {"it was issued by an authority that is not among the trusted ones", true};
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return {"it has expired", false};
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return {"it is not valid yet", false};
    default:
      return {std::string(detail), false};
  }
}

std::string pin_command(const TrustSettingNames& names) {
  // A configured command wins. Otherwise the openssl pipeline prints the public key and feeds it
  // to kPinOfPublicKeyOnInput.
  if (!names.pin_command.empty()) return names.pin_command;
  return "on the server, openssl x509 -in CERTIFICATE.pem -pubkey -noout | " +
         std::string(kPinOfPublicKeyOnInput);
}

std::string compare_and_set(const TrustSettingNames& names, const std::string& pin) {
  return "compare it with the pin the server itself shows (" + pin_command(names) +
         ") and, when they match, set " + names.pin + "=" + pin;
}

std::string key_changed_text(const CertificateRefusal& refusal,
                             const std::optional<std::string>& pin, const std::string& why_no_pin,
                             const TrustSettingNames& names) {
  // With no pin setting name the text says "the pins", and the advice to set one is left out
  // below.
  const std::string setting = names.pin.empty() ? "the pins" : names.pin;
  std::string text =
      "the key of " + refusal.server + " changed: the server's key is not one " + setting + " pins";
  if (!pin) return text + " (its pin could not be read: " + why_no_pin + ").";
  text += "; its pin is now " + *pin + ".";
  if (names.pin.empty()) return text;
  return text + " If the server was given a new key, " + compare_and_set(names, *pin) + ".";
}

}  // namespace

std::optional<CertificateKey> fetch_server_key(const std::string& url,
                                               std::optional<int> timeout_seconds,
                                               std::string& why_not) {
  // A handle of its own: the connection it makes was never verified, so it must not stay in a
  // cache that a request could reuse.
  EasyHandle easy(curl_easy_init());
  if (!easy) {
    why_not = "libcurl could not create a transfer handle";
    return std::nullopt;
  }
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // CONNECT_ONLY stops after the handshake, so no request is sent. CERTINFO keeps the chain so it
  // can be read below.
  curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
  // Without a request time-out, 10 seconds bounds both the connection and the whole probe.
  const long seconds = timeout_seconds ? *timeout_seconds : 10L;
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, seconds);
  if (CURLcode rc = curl_easy_perform(handle); rc != CURLE_OK) {
    why_not = curl_easy_strerror(rc);
    return std::nullopt;
  }
  curl_certinfo* chain = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain != nullptr &&
      chain->num_of_certs > 0) {
    // The first certificate of the chain is the server's own.
    for (curl_slist* field = chain->certinfo[0]; field != nullptr; field = field->next) {
      std::string_view entry = field->data;
      if (entry.starts_with("Cert:")) {
        // Only the "Cert:" field holds the certificate, so the five-character prefix is dropped.
        // If the key cannot be read from it, the loop moves on to the next field.
        if (auto key = key_of_certificate(entry.substr(5))) return key;
      }
    }
  }
  why_not = "the server showed no certificate";
  return std::nullopt;
}

std::string certificate_failure_text(const CertificateRefusal& refusal,
                                     const std::optional<CertificateKey>& key,
                                     const std::string& why_no_pin,
                                     const TrustSettingNames& names) {
  std::optional<std::string> pin;
  if (key) pin = key->pin;
  // A pin mismatch takes its own text, with no reason from reason_of: the key itself was what was
  // refused.
  if (refusal.pin_mismatch) return key_changed_text(refusal, pin, why_no_pin, names);
  const Reason reason = reason_of(refusal, key);
  std::string text =
      "the certificate of " + refusal.server + " cannot be verified: " + reason.words + ".";
  if (pin) {
    text += " Its key's pin is " + *pin;
    text += names.pin.empty()
                ? ""
                : "; to trust the server by that key, " + compare_and_set(names, *pin);
  } else {
    text += " Its key's pin could not be read (" + why_no_pin + ")";
    if (!names.pin.empty()) {
      text += "; to trust the server by its key, set " + names.pin +
              " to the pin the server itself shows (" + pin_command(names) + ")";
    }
  }
  // Added whether or not a pin was shown, as an alternative joined by "; or".
  if (reason.authority_may_mend) {
    text += "; or, when a private authority issued the certificate, set " + names.authorities +
            " to a bundle that holds that authority's certificate (to keep trusting the public "
            "authorities too: the system's /etc/ssl/certs/ca-certificates.crt followed by it)";
  }
  return text + ".";
}

}  // namespace pctl
