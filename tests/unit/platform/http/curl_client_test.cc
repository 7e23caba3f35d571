/*
 * Exercises CurlHttpClient against local servers: a LoopbackServer whose httplib routes answer, a
 * RefusingPort that refuses connections, and a RawRequestCapture that records the raw bytes of a
 * request. Each test builds an HttpRequest through request_for and sets only the fields it checks,
 * such as timeout_seconds, max_body_bytes, ca_file, shown_url or headers. It then calls send and
 * checks either the HttpResponse or the message of the exception thrown. Handlers that must stall
 * wait on a Gate, which the test opens afterwards so the server can shut down. Connection reuse is
 * judged by the client port each request arrived from.
 */
#include "platform/http/curl_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "support/loopback_server.h"
#include "support/test_certs.h"

namespace pctl {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::RawRequestCapture;
using testing::RefusingPort;
using testing::shared_test_certificates;
using testing::TlsFiles;

// Every other HttpRequest field keeps its default, so tests set only what they check; the body
// defaults to NoBody.
HttpRequest request_for(std::string method, std::string url, HttpBody body = NoBody{}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  return request;
}

/// A one-shot signal a server handler can wait on, with a deadline so a failed test cannot
/// leave the handler (and the server's shutdown) hanging.
class Gate {
 public:
  // The flag is set under the lock before notifying, so a waiter that checks the predicate cannot
  // miss the opening; opening twice does nothing more.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns true once open() has been called and false if the deadline passes first; a gate that
  // is already open returns at once.
  bool wait(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

/// The message of the TransportError that |send| throws; fails the test when it throws none.
template <typename Send>
std::string transport_error_of(Send send) {
  // Any exception other than TransportError leaves the helper, and gtest then reports it as a
  // failure of the test.
  try {
    send();
  } catch (const TransportError& e) {
    return e.what();
  }
  // This is reached only when send returned normally; the empty result also makes any HasSubstr
  // check on it fail.
  ADD_FAILURE() << "no TransportError";
  return "";
}

TEST(CurlHttpClientTest, ReturnsStatusReasonAndBodyOfEveryAnswer) {
  LoopbackServer server;
  server.routes().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The number captured from the path becomes the status, so one route serves every numeric case
    // in the table.
    res.status = std::stoi(req.matches[1]);
    // A 204 gets no content, which matches the empty body the table expects for No Content.
    if (res.status != 204) {
      res.set_content("body of " + req.matches[1].str(), "text/plain");
    }
  });
  // The handler sets nothing, and the table expects 200 with an empty body.
  server.routes().Get("/empty", [](const httplib::Request&, httplib::Response&) {});
  // /moved answers 302 pointing at /status/200, and the table expects the 302 itself.
  server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/status/200", 302);
  });
  server.start();

  struct Case {
    std::string path;
    int status;
    std::string reason;
    std::string body;
  };
  const Case cases[] = {
      {"/status/200", 200, "OK", "body of 200"},
      {"/status/204", 204, "No Content", ""},
      {"/status/404", 404, "Not Found", "body of 404"},
      {"/status/409", 409, "Conflict", "body of 409"},
      {"/status/500", 500, "Internal Server Error", "body of 500"},
      {"/empty", 200, "OK", ""},
      {"/moved", 302, "Found", ""},  // redirects are returned, not followed
  };
  CurlHttpClient client;
  for (const Case& c : cases) {
    // Tags each failure with the path of the case that produced it.
    SCOPED_TRACE(c.path);
    HttpResponse response = client.send(request_for("GET", server.url(c.path)));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, c.body);
  }
}

// The refused connection must surface as a TransportError whose message contains 'for url: '
// followed by the exact URL.
TEST(CurlHttpClientTest, RefusedConnectionIsATransportErrorNamingTheUrl) {
  RefusingPort refusing;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
  CurlHttpClient client;
  EXPECT_THAT(transport_error_of([&] { client.send(request_for("GET", url)); }),
              HasSubstr("for url: " + url));
}

// Each URL carries MARK in its password and in its query value; the message must show *** in their
// place and must never contain MARK.
TEST(CurlHttpClientTest, FailuresNameTheAddressWithoutItsCredentials) {
  RefusingPort refusing;
  const std::string host = "127.0.0.1:" + std::to_string(refusing.port());
  CurlHttpClient client;
  struct Case {
    std::string url;
    std::string shown_url;  // the sender's own shown form, or empty
    std::string named;
  };
  // In the first case the client masks the password and the token value itself. In the second,
  // shown_url supplies the form to display, so the message names it verbatim, host 'h' included,
  // rather than the real address.
  const Case cases[] = {
      {"http://alice:pw-MARK@" + host + "/message?token=tok-MARK", "",
       "for url: http://alice:***@" + host + "/message?token=***"},
      {"http://u:pw-MARK@" + host + "/api/stacks/3?endpointId=1",
       "http://u:***@h/api/stacks/3?endpointId=1",
       "for url: http://u:***@h/api/stacks/3?endpointId=1"},
  };
  for (const Case& c : cases) {
    HttpRequest request = request_for("GET", c.url);
    request.shown_url = c.shown_url;
    const std::string message = transport_error_of([&] { client.send(request); });
    EXPECT_THAT(message, HasSubstr(c.named));
    EXPECT_THAT(message, Not(HasSubstr("MARK")));
  }
  // A URL with an unknown scheme fails as MalformedRequest instead, and its quoted URL is masked
  // in the same way.
  try {
    client.send(request_for("GET", "htp://u:pw-MARK@" + host + "/x?token=tok-MARK"));
    ADD_FAILURE() << "no MalformedRequest";
  } catch (const MalformedRequest& e) {
    EXPECT_THAT(e.what(), HasSubstr("'htp://u:***@" + host + "/x?token=***'"));
    EXPECT_THAT(e.what(), Not(HasSubstr("MARK")));
  }
}

TEST(CurlHttpClientTest, AnswerThatIsNotHttpIsATransportError) {
  // The capture answers with a line that is not an HTTP status line, and send must turn this into
  // a TransportError naming the URL.
  RawRequestCapture not_http("hello\r\n");
  CurlHttpClient client;
  EXPECT_THAT(transport_error_of([&] { client.send(request_for("GET", not_http.url("/"))); }),
              HasSubstr(not_http.url("/")));
}

/// Answers /silent only once |release| opens (or after 10 s).
void serve_silently(LoopbackServer& server, Gate& release) {
  // release is captured by reference. Each test declares its Gate before the server, so the Gate
  // is destroyed after it, and opens the Gate before returning.
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    release.wait(std::chrono::seconds(10));
    res.set_content("late", "text/plain");
  });
  server.start();
}

TEST(CurlHttpClientTimeoutTest, ServerSilentForLongerThanTheTimeOutIsATransportError) {
  Gate release;
  LoopbackServer server;
  serve_silently(server, release);

  HttpRequest request = request_for("GET", server.url("/silent"));
  // With a one-second bound, the checks below accept 0.9 s to 5 s of waiting: room for scheduling,
  // but far short of the 10 s stall.
  request.timeout_seconds = 1;
  auto started = std::chrono::steady_clock::now();
  std::string message = transport_error_of([&] { CurlHttpClient().send(request); });
  auto waited = std::chrono::steady_clock::now() - started;
  // The gate is opened after timing. The handler then stops waiting, so shutting down the server
  // at the end of the test is not held up for 10 s.
  release.open();

  EXPECT_THAT(message, HasSubstr("Timed out after 1 second for url: " + request.url));
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

// limit_timeouts caps the time-out. A request asking for 30 s is cut to the limit of 1 s, and so
// is one asking for none. A request's own 1 s under a limit of 2 s is kept, so every case gives up
// after 1 second.
TEST(CurlHttpClientTimeoutTest, LimitShortensLongerAndMissingTimeOutsOnly) {
  Gate release;
  LoopbackServer server;
  serve_silently(server, release);

  struct Case {
    int limit;
    std::optional<int> own;
    const char* gives_up_after;
  };
  for (const Case& c :
       {Case{1, 30, "1 second"}, Case{1, std::nullopt, "1 second"}, Case{2, 1, "1 second"}}) {
    // Each case gets a fresh client, so one case's limit does not carry into the next.
    CurlHttpClient client;
    client.limit_timeouts(c.limit);
    HttpRequest request = request_for("GET", server.url("/silent"));
    request.timeout_seconds = c.own;
    auto started = std::chrono::steady_clock::now();
    std::string message = transport_error_of([&] { client.send(request); });
    EXPECT_THAT(message, HasSubstr(std::string("Timed out after ") + c.gives_up_after));
    // Finishing under 5 s in every case shows that neither the 30 s nor a missing time-out was
    // used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  release.open();
}

/// Serves |chunks| pieces of |chunk_bytes| bytes each, |interval| apart, at /drip.
void serve_drip(LoopbackServer& server, std::size_t chunks, std::size_t chunk_bytes,
                std::chrono::milliseconds interval) {
  // Captured by value, because the provider keeps running after serve_drip has returned.
  server.routes().Get("/drip", [=](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [=](std::size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes already written, so after |chunks| writes it equals the total
          // and the stream ends; for example, 4 pieces of 8192 bytes end at offset 32768.
          if (offset == chunks * chunk_bytes) {
            sink.done();
          } else {
            // The sleep comes before each write, so even the first byte arrives only after one
            // interval.
            std::this_thread::sleep_for(interval);
            sink.write(std::string(chunk_bytes, 'x').data(), chunk_bytes);
          }
          // Returning true keeps the stream going, and the provider is called again for the next
          // piece.
          return true;
        });
  });
  server.start();
}

TEST(CurlHttpClientTimeoutTest, SteadyAnswerLongerThanTheTimeOutIsNotCutOff) {
  // Four pieces 300 ms apart: 1.2 s in all, no single wait near the 1 s time-out, and well
  // above the minimum rate.
  LoopbackServer server;
  serve_drip(server, 4, 8192, std::chrono::milliseconds(300));
  HttpRequest request = request_for("GET", server.url("/drip"));
  request.timeout_seconds = 1;
  // Succeeds although 1.2 s exceeds timeout_seconds, so the time-out bounds idle waits rather than
  // the whole transfer.
  HttpResponse response = CurlHttpClient().send(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(4 * 8192, 'x'));
}

TEST(CurlHttpClientTimeoutTest, TrickleBelowTheMinimumRateTimesOut) {
  // One byte every 300 ms never leaves the connection idle for the time-out, but moves far less
  // than the minimum rate: without a rate bound it would take 30 s. The rate bound (3 s) comes
  // before the bound on the whole request (4 s).
  LoopbackServer server;
  serve_drip(server, 100, 1, std::chrono::milliseconds(300));
  HttpRequest request = request_for("GET", server.url("/drip"));
  // The expected message names the 2 seconds that were asked for, even though the rate check, not
  // an idle wait, ends the transfer.
  request.timeout_seconds = 2;
  auto started = std::chrono::steady_clock::now();
  std::string message = transport_error_of([&] { CurlHttpClient().send(request); });
  EXPECT_THAT(message, HasSubstr("Timed out after 2 seconds for url: " + request.url));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3800));
}

TEST(CurlHttpClientTimeoutTest, TrickleAboveTheMinimumRateEndsAtTwiceTheTimeOut) {
  // 300 bytes a second keeps both the idle and the rate bound content; 30 KB would take 100 s.
  LoopbackServer server;
  serve_drip(server, 1000, 30, std::chrono::milliseconds(100));
  // Runs once with no limit and a 1 s time-out of its own, and once with a 30 s time-out under a
  // limit of 1. Both must end at twice the effective 1 s, so the whole-answer bound comes from the
  // limited value.
  for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(1)}) {
    CurlHttpClient client;
    if (limit) client.limit_timeouts(*limit);
    HttpRequest request = request_for("GET", server.url("/drip"));
    request.timeout_seconds = limit ? 30 : 1;
    auto started = std::chrono::steady_clock::now();
    std::string message = transport_error_of([&] { client.send(request); });
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_THAT(message, HasSubstr("Timed out after 2 seconds without the whole answer (twice the "
                                   "time-out of 1 second) for url: " +
                                   request.url));
    // 1.9 to 2.9 s brackets the 2 s whole-answer bound.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(2900));
  }
}

// Checks the cap both when the length is declared up front (/declared, 5000 bytes) and when it is
// only found by streaming (/drip, five pieces of 1000 bytes).
TEST(CurlHttpClientBodyCapTest, BodyLongerThanTheCapIsCutOff) {
  LoopbackServer server;
  server.routes().Get("/declared", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  serve_drip(server, 5, 1000, std::chrono::milliseconds(0));  // no declared length
  for (const char* path : {"/declared", "/drip"}) {
    HttpRequest request = request_for("GET", server.url(path));
    // 4096 is below the 5000 bytes that both routes send, so send must throw ResponseTooLarge,
    // which carries the cap.
    request.max_body_bytes = 4096;
    try {
      CurlHttpClient().send(request);
      ADD_FAILURE() << path << ": the whole body was accepted";
    } catch (const ResponseTooLarge& e) {
      EXPECT_EQ(e.cap(), 4096u);
      EXPECT_EQ(std::string(e.what()),
                "The answer is larger than the cap of 4096 bytes for url: " + request.url);
    }
    // A cap equal to the body size is accepted: 5000 bytes under a cap of 5000 passes.
    request.max_body_bytes = 5000;
    EXPECT_EQ(CurlHttpClient().send(request).body.size(), 5000u) << path;
  }
}

// The server speaks TLS with the shared server certificate and key. certs_ is declared before
// server_, so it is initialised first, as server_'s initialiser needs it to be.
class CurlHttpClientTlsTest : public ::testing::Test {
 protected:
  // keep_alive lets the server hold a connection open between requests, which the reuse test
  // relies on.
  void start_server(bool keep_alive) {
    server_.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure hello", "text/plain");
    });
    if (keep_alive) {
      server_.keep_alive();
    }
    server_.start();
  }

  // A nullopt ca_file leaves the choice of authority to the client.
  HttpRequest hello(std::optional<std::string> ca_file) {
    HttpRequest request = request_for("GET", server_.url("/hello"));
    request.ca_file = std::move(ca_file);
    return request;
  }

  const testing::TestCertificates& certs_ = shared_test_certificates();
  LoopbackServer server_{TlsFiles{certs_.server_cert, certs_.server_key}};
};

TEST_F(CurlHttpClientTlsTest, TrustsTheRequestsAuthorityElseTheClientsDefault) {
  start_server(/*keep_alive=*/false);
  struct Case {
    const char* name;
    std::optional<std::string> client_default;
    std::optional<std::string> request_ca;
    bool trusted;
  };
  // A request's ca_file, when present, replaces the client's default entirely, so a wrong request
  // authority fails even with a right default. With neither set, the system store does not know
  // the test authority and verification fails.
  const Case cases[] = {
      {"client default", certs_.ca_cert, std::nullopt, true},
      {"request only", std::nullopt, certs_.ca_cert, true},
      {"request wins over a wrong default", certs_.other_ca_cert, certs_.ca_cert, true},
      {"request wins over a right default", certs_.ca_cert, certs_.other_ca_cert, false},
      {"system store", std::nullopt, std::nullopt, false},
      {"unknown authority", certs_.other_ca_cert, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor argument is the client's default authority file, used when the request names
    // none.
    CurlHttpClient client(c.client_default);
    if (c.trusted) {
      EXPECT_EQ(client.send(hello(c.request_ca)).body, "secure hello");
    } else {
      EXPECT_THAT(transport_error_of([&] { client.send(hello(c.request_ca)); }),
                  HasSubstr("the certificate of 127.0.0.1:" + std::to_string(server_.port()) +
                            " cannot be verified"));
    }
  }
}

TEST_F(CurlHttpClientTlsTest, ConnectionVerifiedWithOneAuthorityIsNotReusedForAnother) {
  start_server(/*keep_alive=*/true);
  // On its own thread: the thread's handle, and with it the kept-alive connection, ends with it.
  std::async(std::launch::async, [&] {
    CurlHttpClient client;
    EXPECT_EQ(client.send(hello(certs_.ca_cert)).status, 200);
    // The second request names an authority that did not sign the server. Reusing the connection
    // verified for the first request would let it succeed, so it must throw TransportError.
    EXPECT_THROW(client.send(hello(certs_.other_ca_cert)), TransportError);
  }).get();
}

TEST(CurlHttpClientMalformedTest, RejectsBadAddressesAndHeadersBeforeSending) {
  std::atomic<int> arrived = 0;
  LoopbackServer server;
  // Counts every request that reaches the server before routing; Unhandled lets routing go on. The
  // final check that the count is zero proves each rejection happened before anything was sent.
  server.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++arrived;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.start();
  const std::string port = std::to_string(server.port());
  CurlHttpClient client;

  // No scheme, a misspelt scheme, ftp, file, an unclosed IPv6 bracket and an empty string: each
  // must throw MalformedRequest quoting the URL exactly as given.
  for (const std::string& url : {"127.0.0.1:" + port + "/x", "htp://127.0.0.1:" + port + "/x",
                                 "ftp://127.0.0.1:" + port + "/x", std::string("file:///etc/hosts"),
                                 std::string("http://[::1"), std::string("")}) {
    SCOPED_TRACE(url);
    try {
      client.send(request_for("GET", url));
      ADD_FAILURE() << "no MalformedRequest";
    } catch (const MalformedRequest& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + url + "'"));
    }
  }

  const std::string secret = "s3cr3t-api-key";
  // CR LF, a bare LF, a bare CR and an embedded NUL in a header value. The error must name the
  // header but must not echo its value, which holds the secret.
  for (const std::string& value : {secret + "\r\nX-Injected: 1", secret + "\nX-Injected: 1",
                                   secret + "\rX", secret + std::string(1, '\0') + "X"}) {
    HttpRequest request = request_for("GET", server.url("/x"));
    request.headers = {{"X-API-Key", value}};
    try {
      client.send(request);
      ADD_FAILURE() << "no MalformedRequest";
    } catch (const MalformedRequest& e) {
      EXPECT_THAT(e.what(), HasSubstr("X-API-Key"));
      EXPECT_THAT(e.what(), Not(HasSubstr(secret)));
    }
  }
  HttpRequest bad_name = request_for("GET", server.url("/x"));
  // Line breaks in a header name are refused too.
  bad_name.headers = {{"X-Injected: 1\r\nX-API-Key", "v"}};
  EXPECT_THROW(client.send(bad_name), MalformedRequest);

  EXPECT_EQ(arrived, 0);
}

/// What a server saw of one request.
struct Seen {
  std::string method;
  std::string content_type;
  // Separates a missing Content-Type from one that is present but empty, which content_type alone
  // cannot.
  bool has_content_type = false;
  std::string body;
  httplib::Headers headers;
  httplib::Params params;
};

// Every test posts, puts or deletes to /echo, which records what it saw in seen_ and answers
// 'done'.
class CurlHttpClientBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread, so the lock keeps it from writing seen_ while the
      // test thread reads it through seen().
      std::lock_guard lock(mutex_);
      seen_ = Seen{req.method,
                   req.get_header_value("Content-Type"),
                   req.has_header("Content-Type"),
                   req.body,
                   req.headers,
                   req.params};
      res.set_content("done", "text/plain");
    };
    server_.routes().Post("/echo", record).Put("/echo", record).Delete("/echo", record);
    server_.start();
  }

  // Returns a copy taken under the lock, so later requests cannot change what a test is checking.
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  CurlHttpClient client_;
  LoopbackServer server_;
  std::mutex mutex_;
  Seen seen_;
};

TEST_F(CurlHttpClientBodyTest, TextBodyIsSentByteForByteWithItsContentType) {
  // Eleven bytes with a NUL in the middle. The explicit length keeps the string from stopping at
  // the NUL, and the server must receive every byte.
  const std::string json = std::string("{\"a\":\"x\0y\"}", 11);
  for (const char* method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    HttpRequest request =
        request_for(method, server_.url("/echo"), TextBody{json, "application/json"});
    request.headers = {{"X-API-Key", "k1"}};
    EXPECT_EQ(client_.send(request).body, "done");
    Seen got = seen();
    EXPECT_EQ(got.method, method);
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(got.body, json);
    EXPECT_EQ(got.headers.find("X-API-Key")->second, "k1");
  }

  // A DELETE with NoBody replaces the previous record, so the empty body checked here is its own.
  client_.send(request_for("DELETE", server_.url("/echo")));
  EXPECT_EQ(seen().method, "DELETE");
  EXPECT_EQ(seen().body, "");
}

TEST_F(CurlHttpClientBodyTest, FormFieldsArePercentEncoded) {
  // The message holds spaces, ':', ',', '&', '=' and non-ASCII bytes. Each must be
  // percent-encoded, with spaces as %20 and not as '+'.
  FormBody form{{{"title", "Updates in Portainer"},
                 {"message", "Services updated: a, b & c=\xc3\xbc"},
                 {"priority", "5"}}};
  client_.send(request_for("POST", server_.url("/echo"), form));
  Seen got = seen();
  EXPECT_EQ(got.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(got.body,
            "title=Updates%20in%20Portainer&message=Services%20updated%3A%20a%2C%20b%20%26%20c%3D"
            "%C3%BC&priority=5");
  // The server's own form parser decodes the body back to the original value, so the encoding
  // round-trips.
  EXPECT_EQ(got.params.find("message")->second, "Services updated: a, b & c=\xc3\xbc");
}

TEST(CurlHttpClientWireTest, MultipartPartsGoInOrderAndTheFilePartHasNoContentType) {
  RawRequestCapture capture;
  // Only the third part has a filename; the others pass std::nullopt.
  MultipartBody multipart{{{"EndpointId", "2", std::nullopt},
                           {"Name", "web", std::nullopt},
                           {"file", "services: {}\n", "docker-compose.yml"},
                           {"Env", "[]", std::nullopt}}};
  EXPECT_EQ(CurlHttpClient().send(request_for("POST", capture.url("/up"), multipart)).status, 200);

  std::string wire = capture.request();
  EXPECT_THAT(wire, HasSubstr("Content-Type: multipart/form-data; boundary="));
  // 9 is the length of 'boundary=', and the boundary runs to the end of that header line.
  const std::size_t boundary_start = wire.find("boundary=") + 9;
  const std::string boundary =
      wire.substr(boundary_start, wire.find("\r\n", boundary_start) - boundary_start);
  // The body starts after the blank line that ends the headers.
  const std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
  // Each expected part carries only Content-Disposition, so any Content-Type line in the file part
  // would break the equality below.
  auto part = [&](const std::string& disposition, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" +
           content + "\r\n";
  };
  // The parts must appear in the order given, followed by the closing delimiter with its two
  // trailing dashes.
  EXPECT_EQ(body, part("name=\"EndpointId\"", "2") + part("name=\"Name\"", "web") +
                      part("name=\"file\"; filename=\"docker-compose.yml\"", "services: {}\n") +
                      part("name=\"Env\"", "[]") + "--" + boundary + "--\r\n");
}

TEST(CurlHttpClientWireTest, PostWithoutBodySendsZeroLengthAndNoContentType) {
  RawRequestCapture capture;
  HttpRequest request = request_for("POST", capture.url("/stop"));
  // A header with an empty value must still go out, as 'X-Empty:' with nothing after the colon.
  request.headers = {{"X-Empty", ""}};
  EXPECT_EQ(CurlHttpClient().send(request).status, 200);
  std::string wire = capture.request();
  EXPECT_THAT(wire, HasSubstr("POST /stop HTTP/1.1\r\n"));
  EXPECT_THAT(wire, HasSubstr("\r\nX-Empty:\r\n"));
  EXPECT_THAT(wire, HasSubstr("\r\nContent-Length: 0\r\n"));
  EXPECT_THAT(wire, Not(HasSubstr("Content-Type")));
  // The empty POST must carry neither a Content-Type nor an Expect header.
  EXPECT_THAT(wire, Not(HasSubstr("Expect")));
}

TEST(CurlHttpClientConnectionTest, ConsecutiveCallsOnOneThreadShareOneConnection) {
  std::mutex mutex;
  // A multiset, so two requests from the same port are counted twice.
  std::multiset<int> client_ports;
  LoopbackServer server;
  server.routes().Get("/x", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex);
    client_ports.insert(req.remote_port);
  });
  server.keep_alive();
  server.start();

  // On its own thread: the thread's handle, and with it the kept-alive connection, ends with it.
  std::async(std::launch::async, [&] {
    // Two client objects: the connection belongs to the thread, not to the object.
    CurlHttpClient().send(request_for("GET", server.url("/x")));
    CurlHttpClient().send(request_for("GET", server.url("/x")));
  }).get();

  std::lock_guard lock(mutex);
  ASSERT_EQ(client_ports.size(), 2u);
  // Equal smallest and largest ports mean both requests came from one client port, and so over one
  // connection.
  EXPECT_EQ(*client_ports.begin(), *client_ports.rbegin());
}

TEST(CurlHttpClientConnectionTest, ThreadsSendAtTheSameTimeOnTheirOwnConnections) {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> client_ports;
  LoopbackServer server;
  server.routes().Get("/meet", [&](const httplib::Request& req, httplib::Response& res) {
    // Each answer waits for the other request: both are in flight at once, or neither meets.
    std::unique_lock lock(mutex);
    client_ports.insert(req.remote_port);
    changed.notify_all();
    // Waits up to 5 s for a second distinct client port. A shared or serialised connection would
    // leave the set at one entry and answer 'alone'.
    bool met =
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return client_ports.size() == 2; });
    res.set_content(met ? "met" : "alone", "text/plain");
  });
  server.start();

  // One client object is shared by both threads, and each thread must still get its own
  // connection.
  CurlHttpClient client;
  auto call = [&] { return client.send(request_for("GET", server.url("/meet"))).body; };
  auto first = std::async(std::launch::async, call);
  auto second = std::async(std::launch::async, call);
  EXPECT_EQ(first.get(), "met");
  EXPECT_EQ(second.get(), "met");
}

}  // namespace
}  // namespace pctl
