#include "server/connection.h"

#include <openssl/ssl.h>

#include <thread>

namespace pctl::sim {
namespace {

thread_local ConnectionContext* tls_current = nullptr;
std::atomic<std::uint64_t> next_connection_id{1};

void on_tls_event(const SSL* ssl, int where, int /*ret*/) {
  // TLS 1.3 reports post-handshake messages (session tickets) as handshakes too: count the
  // first completion of each connection only.
  ConnectionContext* context = tls_current;
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0 || context == nullptr || context->tls_handshake_done) {
    return;
  }
  context->tls_handshake_done = true;
  context->tls_resumed = SSL_session_reused(ssl) == 1;
  if (context->stats) {
    ++context->stats->tls_handshakes;
    if (context->tls_resumed) ++context->stats->tls_resumed;
  }
}

}  // namespace

void ListenerStats::clear() {
  connections = 0;
  tls_handshakes = 0;
  control_connections = 0;
  control_tls_handshakes = 0;
  tls_resumed = 0;
  control_tls_resumed = 0;
  requests = 0;
}

ConnectionContext* current_connection() { return tls_current; }

ConnectionQueue::ConnectionQueue(ListenerKind listener, ListenerStats& stats, EndHook on_end)
    : listener_(listener), stats_(stats), on_end_(std::move(on_end)) {}

void ConnectionQueue::enqueue(std::function<void()> task) {
  ++stats_.connections;
  const std::uint64_t id = next_connection_id++;
  {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  std::thread([this, id, task = std::move(task)] {
    serve(id, task);
    std::unique_lock lock(mutex_);
    --active_;
    // Notified only once this thread has ended, so shutdown() cannot let the queue be destroyed
    // while the thread still touches it.
    std::notify_all_at_thread_exit(idle_, std::move(lock));
  }).detach();
}

void ConnectionQueue::serve(std::uint64_t id, const std::function<void()>& task) {
  ConnectionContext context;
  context.id = id;
  context.listener = listener_;
  context.stats = &stats_;
  tls_current = &context;
  task();
  if (on_end_) on_end_(context);
  tls_current = nullptr;
}

void ConnectionQueue::shutdown() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

void count_tls_handshakes(SSL_CTX* context) { SSL_CTX_set_info_callback(context, on_tls_event); }

}  // namespace pctl::sim
