#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/connection.h"
#include "server/journal.h"
#include "server/listener_kind.h"

namespace pctl::sim {

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

/// One loopback server (HTTP, or HTTPS with the given certificate) on its own thread, with a
/// thread per connection and the connection counts of ListenerStats.
class Listener {
 public:
  /// Throws std::runtime_error when the certificate or key cannot be loaded.
  Listener(ListenerKind kind, const std::optional<TlsFiles>& tls, Journal& journal);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  httplib::Server& server() { return *server_; }
  /// Binds |host|:|port| (0 picks a free port). Throws std::runtime_error naming the address.
  void bind(const std::string& host, int port);
  /// Starts serving; returns once the accept loop runs.
  void start();
  /// Stops accepting, ends open connections and waits for the workers.
  void stop();

  ListenerKind kind() const { return kind_; }
  int port() const { return port_; }
  bool tls() const { return tls_; }
  /// "http://127.0.0.1:PORT" or "https://...".
  std::string base_url() const;
  ListenerStats& stats() { return stats_; }

 private:
  ListenerKind kind_;
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  ListenerStats stats_;
};

}  // namespace pctl::sim
