#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "listener_kind.h"

namespace pctl::sim {

/// Counts of one listener since start (or the last reset). Control API traffic is counted apart
/// so that tests see only what the program under test did.
struct ListenerStats {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> tls_handshakes{0};
  std::atomic<std::uint64_t> control_connections{0};
  std::atomic<std::uint64_t> control_tls_handshakes{0};
  std::atomic<std::uint64_t> requests{0};

  void clear();
};

/// What the worker thread serving one accepted connection knows about it. cpp-httplib serves a
/// connection from start to end on one worker thread, so the context lives in a thread-local.
struct ConnectionContext {
  std::uint64_t id = 0;
  ListenerKind listener = ListenerKind::kPortainer;
  ListenerStats* stats = nullptr;
  bool tls_handshake_done = false;
  bool classified = false;  // its first request decided whether it is control traffic
  bool control = false;
  std::uint64_t open_record = 0;  // journal sequence number of the request being served
};

/// The connection served by the calling thread, or nullptr on any other thread.
ConnectionContext* current_connection();

/// The task queue cpp-httplib is given: it enqueues exactly one task per accepted connection,
/// so wrapping the task counts connections and gives each one an id and its context.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  using EndHook = std::function<void(ConnectionContext&)>;

  ConnectionQueue(std::size_t threads, ListenerKind listener, ListenerStats& stats, EndHook on_end);
  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  httplib::ThreadPool pool_;
  ListenerKind listener_;
  ListenerStats& stats_;
  EndHook on_end_;
};

/// Makes the TLS context count completed handshakes in the stats of the serving connection.
void count_tls_handshakes(SSL_CTX* context);

}  // namespace pctl::sim
