// The request layer over the real libcurl client against servers on loopback.

#include <gtest/gtest.h>

#include "platform/http/curl_client.h"
#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/loopback_server.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using testing::FakePlatform;
using testing::LoopbackServer;

void serve_empty_site(httplib::Server& routes) {
  routes.Get("/api/endpoints", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  routes.Get("/api/stacks", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
}

/// A client over the real HTTP client: FakePlatform supplies the rest.
struct RealHttpPlatform {
  RealHttpPlatform()
      : platform{http,     fake.env,      fake.files,   fake.processes,     fake.clock,
                 fake.log, fake.terminal, fake.console, fake.secret_stores, fake.clone_folders} {
    args.client = &store;
  }
  FakePlatform fake;
  CurlHttpClient http;
  Platform platform;
  testing::FakeSecretStore store;
  Args args;
};

TEST(RequestLoopbackTest, EveryOperationAndFailureKindOverRealHttp) {
  LoopbackServer server;
  serve_empty_site(server.routes());
  auto& routes = server.routes();
  routes.Get("/api/e204",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  routes.Get("/api/bad", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{oops", "application/json");
  });
  routes.Post("/api/conflict", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 409;
    res.set_content(R"({"message":"taken","got":)" + req.body + "}", "application/json");
  });
  routes.Put("/api/put", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type"), "text/plain");
  });
  routes.Delete("/api/gone",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  routes.Delete("/api/ok",
                [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  routes.Get("/api/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("[]", "application/json");
  });
  server.start();

  RealHttpPlatform real;
  real.fake.env.set("PORTAINER_URL", server.url("/api/"));
  real.fake.env.set("PORTAINER_TOKEN", "ptr_key");
  PortainerApi api("lab", real.args, real.platform, read_settings(real.platform.env));

  EXPECT_EQ(std::get<int>(api._api_get("/e204")), 204);
  EXPECT_THROW(api._api_get("/bad"), DecodeError);
  EXPECT_EQ(std::get<int>(api._api_get("/nothing-here")), 404);
  EXPECT_EQ(api._api_post("/conflict", Json{{"a", 1}}), R"({"message":"taken","got":{"a":1}})");
  EXPECT_EQ(api._api_put("/put", Json{{"serviceID", "x"}}), "application/json");
  EXPECT_EQ(api._api_delete("/ok"), 204);
  EXPECT_THROW(api._api_delete("/gone"), HttpStatusError);
  EXPECT_THROW(api._api_get("/slow", 1), TransportError);
}

TEST(RequestLoopbackTest, RefusedConnectionIsATransportFailureDuringConstruction) {
  testing::RefusingPort refusing;
  RealHttpPlatform real;
  real.fake.env.set("PORTAINER_URL",
                    "http://127.0.0.1:" + std::to_string(refusing.port()) + "/api");
  real.fake.env.set("PORTAINER_TOKEN", "ptr_key");
  try {
    PortainerApi api("lab", real.args, real.platform, read_settings(real.platform.env));
    ADD_FAILURE() << "built";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("/api/endpoints"), std::string::npos) << e.what();
  }
}

TEST(RequestLoopbackTest, MalformedAddressOrKeySendsNothing) {
  LoopbackServer server;
  int requests = 0;
  server.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("[]", "application/json");
  });
  server.start();
  struct Case {
    std::string url;
    std::string key;
  };
  const Case cases[] = {{"127.0.0.1:" + std::to_string(server.port()) + "/api", "ptr_key"},
                        {"htp://127.0.0.1/api", "ptr_key"},
                        {server.url("/api"), "ptr_key\r\nX-Injected: 1"},
                        {server.url("/api"), std::string("ptr\0key", 7)}};
  for (const auto& c : cases) {
    RealHttpPlatform real;
    real.fake.env.set("PORTAINER_URL", c.url);
    real.fake.env.set("PORTAINER_TOKEN", c.key);
    try {
      PortainerApi api("lab", real.args, real.platform, read_settings(real.platform.env));
      ADD_FAILURE() << "built for " << c.url;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()).find("X-Injected"), std::string::npos);
    }
  }
  EXPECT_EQ(requests, 0);
}

TEST(RequestLoopbackTest, HttpsIsVerifiedAgainstSslCertFile) {
  const auto& certs = testing::shared_test_certificates();
  LoopbackServer server(testing::TlsFiles{certs.server_cert, certs.server_key});
  serve_empty_site(server.routes());
  server.start();
  {
    RealHttpPlatform real;
    real.fake.env.set("PORTAINER_URL", server.url("/api"));
    real.fake.env.set("PORTAINER_TOKEN", "ptr_key");
    real.fake.env.set("SSL_CERT_FILE", certs.ca_cert);
    PortainerApi api("lab", real.args, real.platform, read_settings(real.platform.env));
    EXPECT_TRUE(api.endpoints_names.empty());
  }
  {
    RealHttpPlatform real;
    real.fake.env.set("PORTAINER_URL", server.url("/api"));
    real.fake.env.set("PORTAINER_TOKEN", "ptr_key");
    real.fake.env.set("SSL_CERT_FILE", certs.other_ca_cert);
    EXPECT_THROW(PortainerApi("lab", real.args, real.platform, read_settings(real.platform.env)),
                 FatalError);
  }
}

}  // namespace
}  // namespace pctl
