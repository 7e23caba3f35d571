#include "platform/http/certificate_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

namespace pctl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPin = "sha256//gzVvlL8dMoH2pHsrE03xCKHaTcNcbevwtoogY2J1zCg=";

CertificateRefusal refusal(std::string detail, long verify_result = X509_V_OK) {
  return CertificateRefusal{"git.home:8443", "git.home", std::move(detail), verify_result, false};
}

TEST(CertificateFailureTextTest, NamesTheReasonInPlainWordsAndTheFixThatFitsIt) {
  const TrustSettingNames names{"PORTAINERCTL_GOTIFY_PIN", "SSL_CERT_FILE", ""};
  const CertificateKey key{kPin, false};
  struct Case {
    const char* name;
    CertificateRefusal refusal;
    std::string reason;
    bool names_the_bundle;
  };
  const Case cases[] = {
      {"host name",
       refusal("SSL: no alternative certificate subject name matches target host name "
               "'git.home'"),
       "it is not made out to git.home", false},
      {"expired",
       refusal("SSL certificate problem: certificate has expired", X509_V_ERR_CERT_HAS_EXPIRED),
       "it has expired", false},
      {"unknown authority",
       refusal("SSL certificate problem: unable to get local issuer certificate",
               X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       "it was issued by an authority that is not among the trusted ones", true},
      {"self-signed",
       refusal("SSL certificate problem: self-signed certificate",
               X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
       "it is self-signed and not among the trusted authorities", true},
      {"anything else: libcurl's words",
       refusal("SSL certificate problem: certificate revoked", X509_V_ERR_CERT_REVOKED),
       "SSL certificate problem: certificate revoked", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = certificate_failure_text(c.refusal, key, "", names);
    EXPECT_THAT(text, HasSubstr("the certificate of git.home:8443 cannot be verified: " + c.reason +
                                ". Its key's pin is " + kPin));
    EXPECT_THAT(text, HasSubstr("on the server, openssl x509 -in CERTIFICATE.pem -pubkey"));
    EXPECT_THAT(text, HasSubstr("set PORTAINERCTL_GOTIFY_PIN=" + std::string(kPin)));
    EXPECT_EQ(text.find("set SSL_CERT_FILE to a bundle") != std::string::npos, c.names_the_bundle);
  }
}

TEST(CertificateFailureTextTest, AKeyThatNamesNoIssuerIsMendedByItsPinAlone) {
  // Portainer's own certificate at 127.0.0.1: the name fails first, but only a pin can help.
  const std::string text = certificate_failure_text(
      refusal("SSL certificate problem: self-signed certificate",
              X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
      CertificateKey{kPin, true}, "", {"PORTAINERCTL_PORTAINER_PIN", "SSL_CERT_FILE", "cmd"});
  EXPECT_THAT(text, HasSubstr("cannot be verified: it names no issuer"));
  EXPECT_THAT(text, HasSubstr("(cmd)"));
  EXPECT_THAT(text, Not(HasSubstr("SSL_CERT_FILE")));
}

TEST(CertificateFailureTextTest, AKeyThatCouldNotBeReadStillNamesTheSettingAndTheCommand) {
  const std::string text = certificate_failure_text(
      refusal("SSL: no alternative certificate subject name matches target host name 'git.home'"),
      std::nullopt, "Timeout was reached", {"PORTAINERCTL_VAULT_PIN", "VAULT_CACERT", "cmd"});
  EXPECT_THAT(text, HasSubstr("Its key's pin could not be read (Timeout was reached); to trust "
                              "the server by its key, set PORTAINERCTL_VAULT_PIN to the pin the "
                              "server itself shows (cmd)."));
  CertificateRefusal changed = refusal("SSL: public key does not match pinned public key");
  changed.pin_mismatch = true;
  EXPECT_EQ(certificate_failure_text(changed, std::nullopt, "Timeout was reached",
                                     {"PORTAINERCTL_VAULT_PIN", "VAULT_CACERT", "cmd"}),
            "the key of git.home:8443 changed: the server's key is not one "
            "PORTAINERCTL_VAULT_PIN pins (its pin could not be read: Timeout was reached).");
}

}  // namespace
}  // namespace pctl
