#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "server/listener_kind.h"

namespace pctl::sim {

/// Counts of one listener since start (or the last reset). Control API traffic is counted apart
/// so that tests see only what the program under test did.
struct ListenerStats {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> tls_handshakes{0};  // completed, full and resumed alike
  std::atomic<std::uint64_t> tls_resumed{0};     // completed by resuming an earlier session
  std::atomic<std::uint64_t> control_connections{0};
  std::atomic<std::uint64_t> control_tls_handshakes{0};
  std::atomic<std::uint64_t> control_tls_resumed{0};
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
  bool tls_resumed = false;
  bool classified = false;  // its first request decided whether it is control traffic
  bool control = false;
  std::uint64_t open_record = 0;  // journal sequence number of the request being served
};

/// The connection served by the calling thread, or nullptr on any other thread.
ConnectionContext* current_connection();

/// The task queue cpp-httplib is given: it enqueues exactly one task per accepted connection,
/// so wrapping the task counts connections and gives each one an id and its context.
/// Like Go's servers, every connection gets a thread of its own: there is no cap that would make
/// a connection wait for an idle keep-alive connection of another client to close.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  using EndHook = std::function<void(ConnectionContext&)>;

  ConnectionQueue(ListenerKind listener, ListenerStats& stats, EndHook on_end);
  void enqueue(std::function<void()> task) override;
  /// Waits until every connection's thread has ended (the listener closes their sockets first).
  void shutdown() override;

 private:
  void serve(std::uint64_t id, const std::function<void()>& task);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  ListenerKind listener_;
  ListenerStats& stats_;
  EndHook on_end_;
};

/// Makes the TLS context count completed handshakes in the stats of the serving connection.
void count_tls_handshakes(SSL_CTX* context);

}  // namespace pctl::sim
