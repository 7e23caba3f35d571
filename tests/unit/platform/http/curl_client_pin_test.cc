// Trust by a public-key pin, and what a certificate failure says, against loopback HTTPS servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>

#include "platform/errors.h"
#include "platform/http/curl_client.h"
#include "support/loopback_server.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::shared_test_certificates;
using testing::TlsFiles;

constexpr const char* kStrangerPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

/// The message of the CertificateError that |send| throws; fails the test when it throws none.
template <typename Send>
std::string certificate_error_of(Send send) {
  try {
    send();
  } catch (const CertificateError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no CertificateError";
  return "";
}

class CurlHttpClientPinTest : public ::testing::Test {
 protected:
  static void serve_hello(LoopbackServer& server) {
    server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pinned hello", "text/plain");
    });
  }

  HttpRequest hello(const LoopbackServer& server, const std::string& pins,
                    const std::string& host = "127.0.0.1") const {
    HttpRequest request;
    request.method = "GET";
    request.url = "https://" + host + ":" + std::to_string(server.port()) + "/hello";
    request.timeout_seconds = 10;
    request.pinned_keys = pins;
    request.trust_settings = {"PORTAINERCTL_TEST_PIN", "TEST_CA_FILE", "show-the-pin"};
    return request;
  }

  const testing::TestCertificates& certs_ = shared_test_certificates();
};

// Portainer's own certificate names no issuer and neither 127.0.0.1 nor any real host name:
// only the key can make it trusted, and then by any name the address uses.
TEST_F(CurlHttpClientPinTest, PortainersDefaultCertificateIsTrustedByItsKeyAlone) {
  LoopbackServer server(TlsFiles{certs_.portainer_default_cert, certs_.portainer_default_key});
  serve_hello(server);
  server.start();
  const std::string right = certs_.portainer_default_pin;
  const std::string other = certs_.server_pin;
  struct Case {
    const char* name;
    std::string pins;
    const char* host;
    std::vector<std::string> refusal;  // empty: the answer comes
  };
  const Case cases[] = {
      {"right pin by address", right, "127.0.0.1", {}},
      {"right pin by name", right, "localhost", {}},
      {"a key rotation: the new pin among the old", other + ";" + right, "127.0.0.1", {}},
      {"no pin, by address",
       "",
       "127.0.0.1",
       {"the certificate of 127.0.0.1:", " cannot be verified: it names no issuer",
        "Its key's pin is " + right, "(show-the-pin)", "set PORTAINERCTL_TEST_PIN=" + right + "."}},
      {"no pin, by name",
       "",
       "localhost",
       {"the certificate of localhost:", "it names no issuer", "PORTAINERCTL_TEST_PIN=" + right}},
      // Verification is off with a pin; libcurl still refuses a key that is none of them.
      {"wrong pin",
       other,
       "127.0.0.1",
       {"the key of 127.0.0.1:", " changed: the server's key is not one PORTAINERCTL_TEST_PIN pins",
        "its pin is now " + right, "set PORTAINERCTL_TEST_PIN=" + right + "."}},
      {"two wrong pins", other + ";" + kStrangerPin, "localhost", {"the key of localhost:"}},
  };
  CurlHttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal.empty()) {
      EXPECT_EQ(client.send(hello(server, c.pins, c.host)).body, "pinned hello");
      continue;
    }
    const std::string message =
        certificate_error_of([&] { client.send(hello(server, c.pins, c.host)); });
    for (const std::string& part : c.refusal) EXPECT_THAT(message, HasSubstr(part));
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

TEST_F(CurlHttpClientPinTest, APinOverridesATrustedAuthority) {
  LoopbackServer server(TlsFiles{certs_.server_cert, certs_.server_key});
  serve_hello(server);
  server.start();
  CurlHttpClient client(certs_.ca_cert);
  EXPECT_EQ(client.send(hello(server, "")).body, "pinned hello");
  EXPECT_EQ(client.send(hello(server, certs_.server_pin)).body, "pinned hello");
  EXPECT_THAT(certificate_error_of([&] { client.send(hello(server, kStrangerPin)); }),
              HasSubstr("its pin is now " + certs_.server_pin));
}

TEST_F(CurlHttpClientPinTest, AnUnknownAuthorityNamesTheBundleSettingToo) {
  LoopbackServer server(TlsFiles{certs_.server_cert, certs_.server_key});
  serve_hello(server);
  server.start();
  CurlHttpClient client(certs_.other_ca_cert);
  const std::string message = certificate_error_of([&] { client.send(hello(server, "")); });
  EXPECT_THAT(message, HasSubstr("cannot be verified: it was issued by an authority that is not "
                                 "among the trusted ones. Its key's pin is " +
                                 certs_.server_pin));
  EXPECT_THAT(message, HasSubstr("PORTAINERCTL_TEST_PIN=" + certs_.server_pin));
  EXPECT_THAT(message, HasSubstr("set TEST_CA_FILE to a bundle that holds that authority's"));
}

TEST_F(CurlHttpClientPinTest, AConnectionTrustedByAPinServesNoRequestThatVerifies) {
  LoopbackServer server(TlsFiles{certs_.portainer_default_cert, certs_.portainer_default_key});
  serve_hello(server);
  server.keep_alive();
  server.start();
  // On its own thread: the thread's handles, and with them the kept-alive connection, end with it.
  std::async(std::launch::async, [&] {
    CurlHttpClient client;
    EXPECT_EQ(client.send(hello(server, certs_.portainer_default_pin)).status, 200);
    EXPECT_THROW(client.send(hello(server, "")), CertificateError);
    EXPECT_THROW(client.send(hello(server, certs_.server_pin)), CertificateError);
  }).get();
}

}  // namespace
}  // namespace pctl
