#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/http/curl_client.h"
#include "support/loopback_server.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using testing::LoopbackServer;
using testing::shared_test_certificates;
using testing::TlsFiles;

// Threads share the trust anchors loaded for a CA file and the TLS sessions made with them; a
// connection or session verified against one authority must never serve a call that names
// another, even while both are in use at once. Under ThreadSanitizer, tests/tsan.supp sets aside
// what it reports inside libcrypto, whose own synchronisation it cannot see.
TEST(CurlHttpClientParallelTest, CallsOnManyThreadsAreEachVerifiedAgainstTheirOwnAuthority) {
  const testing::TestCertificates& certs = shared_test_certificates();
  LoopbackServer server{TlsFiles{certs.server_cert, certs.server_key}};
  server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure hello", "text/plain");
  });
  server.keep_alive();
  server.start();

  CurlHttpClient client;
  constexpr int kThreads = 6;
  constexpr int kCalls = 4;
  std::vector<std::vector<std::string>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < kCalls; ++call) {
        HttpRequest request;
        request.method = "GET";
        request.url = server.url("/hello");
        request.timeout_seconds = 20;
        const bool trusted = (t + call) % 2 == 0;
        request.ca_file = trusted ? certs.ca_cert : certs.other_ca_cert;
        std::string outcome;
        try {
          outcome = client.send(request).body;
        } catch (const TransportError&) {
          outcome = "refused";
        }
        outcomes[t].push_back(outcome == (trusted ? "secure hello" : "refused") ? "as expected"
                                                                                : outcome);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outcomes[t], std::vector<std::string>(kCalls, "as expected")) << "thread " << t;
  }
}

}  // namespace
}  // namespace pctl
