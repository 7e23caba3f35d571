#pragma once

#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pctl::testing {

/// Certificate and key files of an HTTPS test server.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

/// A cpp-httplib server on 127.0.0.1 at a port the system picks, plain HTTP or HTTPS.
/// Register routes on routes() before start(); destruction stops it.
///
/// Connections are closed after each answer unless keep_alive() is asked for: a server worker
/// holds a kept-alive connection until the client closes it or the server's keep-alive time
/// (5 s) passes, so stopping the server would wait for whichever comes first.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::optional<TlsFiles> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }
  void keep_alive();
  /// Binds, starts serving on a thread and returns once the server runs. Throws on failure.
  void start();
  void stop();

  int port() const { return port_; }
  /// "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string url(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

/// Accepts one connection on 127.0.0.1 and records the request bytes exactly as they arrived
/// (head and a Content-Length body), then writes |answer| and closes: for checking what a
/// client puts on the wire, which cpp-httplib parses away, or for answering what no real
/// server would.
class RawRequestCapture {
 public:
  static constexpr std::string_view kEmptyOk =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  explicit RawRequestCapture(std::string answer = std::string(kEmptyOk));
  ~RawRequestCapture();
  RawRequestCapture(const RawRequestCapture&) = delete;
  RawRequestCapture& operator=(const RawRequestCapture&) = delete;

  std::string url(std::string_view path = "") const;
  /// The recorded request; "" when none arrived within |deadline|.
  std::string request(std::chrono::milliseconds deadline = std::chrono::seconds(5));

 private:
  void serve_one();

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::promise<std::string> recorded_;
  std::future<std::string> recorded_future_;
  std::thread thread_;
};

/// A port on 127.0.0.1 that refuses connections: bound, never listening, held until destruction
/// so no other test can take it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace pctl::testing
