/*
 * Tests the key-pin helpers. normalized_pins either turns a ';'-separated list of sha256// pins
 * into a trimmed canonical form or refuses it with nullopt. key_of_certificate reads a PEM
 * certificate's key pin and its names_no_issuer flag, and is_pem_certificate_bundle accepts only
 * text made of readable PEM certificates.
 */
#include "platform/http/key_pins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_certs.h"

namespace pctl {
namespace {

// Two pins that the table accepts, used alone and as a two-item list.
constexpr const char* kPinA = "sha256//gzVvlL8dMoH2pHsrE03xCKHaTcNcbevwtoogY2J1zCg=";
constexpr const char* kPinB = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KeyPinsTest, ListsOfPinsAreNormalisedAndAnythingElseRefused) {
  const std::string a = kPinA;
  const std::string b = kPinB;
  struct Case {
    std::string text;
    std::optional<std::string> pins;
  };
  // Spaces and tabs around items and separators are dropped, and the items are joined by ';'
  // alone; empty input or an empty item is refused.
  const Case cases[] = {
      {a, a},
      {"  " + a + " ; " + b + "\t", a + ";" + b},
      {"", std::nullopt},
      {a + ";", std::nullopt},                    // an empty item
      {a.substr(0, a.size() - 1), std::nullopt},  // no padding
      {"sha1//" + a.substr(8), std::nullopt},     // another digest
      {"SHA256//" + a.substr(8), std::nullopt},   // libcurl compares the prefix exactly
      {a.substr(8), std::nullopt},                // no prefix
      {"sha256//gzVvlL8dMoH2pHsrE03xCKHaTcNcbevwtoogY2J1zCh=", std::nullopt},  // not canonical
      {"sha256//gzVvlL8dMoH2pHsrE03xCKHaTcNcbevwtoogY2J1z-g=", std::nullopt},  // URL alphabet
      {"/etc/ssl/server.pub", std::nullopt},  // libcurl's key-file form is not taken
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized_pins(c.text), c.pins) << c.text;
  }
}

TEST(KeyPinsTest, PinOfACertificateIsTheOneOpensslPrints) {
  const testing::TestCertificates& certs = testing::shared_test_certificates();
  auto signed_key = key_of_certificate(file_text(certs.server_cert));
  ASSERT_TRUE(signed_key);
  // names_no_issuer is false for the authority-signed server certificate and true for the default
  // certificate below.
  EXPECT_EQ(signed_key->pin, certs.server_pin);
  EXPECT_FALSE(signed_key->names_no_issuer);
  auto default_key = key_of_certificate(file_text(certs.portainer_default_cert));
  ASSERT_TRUE(default_key);
  EXPECT_EQ(default_key->pin, certs.portainer_default_pin);
  EXPECT_TRUE(default_key->names_no_issuer);
  // Text that is not a certificate gives nullopt rather than throwing.
  EXPECT_EQ(key_of_certificate("not a certificate"), std::nullopt);
}

TEST(KeyPinsTest, BundlesHoldReadablePemCertificates) {
  const testing::TestCertificates& certs = testing::shared_test_certificates();
  const std::string ca = file_text(certs.ca_cert);
  EXPECT_TRUE(is_pem_certificate_bundle(ca));
  EXPECT_TRUE(is_pem_certificate_bundle(ca + "\n" + file_text(certs.other_ca_cert)));
  EXPECT_FALSE(is_pem_certificate_bundle(""));
  EXPECT_FALSE(is_pem_certificate_bundle("root:x:0:0:root:/root:/bin/bash\n"));
  EXPECT_FALSE(is_pem_certificate_bundle(file_text(certs.server_key)));  // a key, no certificate
  std::string damaged = ca;
  // Changing one character mid-file leaves text that is still shaped like PEM but no longer
  // readable, and it is refused.
  damaged[damaged.size() / 2] = '*';
  EXPECT_FALSE(is_pem_certificate_bundle(damaged));
}

}  // namespace
}  // namespace pctl
