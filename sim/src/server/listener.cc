#include "server/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "server/socket_ops.h"

namespace pctl::sim {

Listener::Listener(ListenerKind kind, const std::optional<TlsFiles>& tls, Journal& journal)
    : kind_(kind), tls_(tls.has_value()) {
  if (tls) {
    auto secure =
        std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!secure->is_valid()) {
      throw std::runtime_error("cannot load the TLS certificate " + tls->cert_file + " and key " +
                               tls->key_file);
    }
    count_tls_handshakes(secure->ssl_context());
    server_ = std::move(secure);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->new_task_queue = [this, &journal] {
    return new ConnectionQueue(kind_, stats_, [&journal](ConnectionContext& connection) {
      if (connection.open_record != 0) journal.abandon(connection.open_record);
    });
  };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let two simulators
  // share a port without noticing. TCP_NODELAY as Go sets it on every connection (accepted
  // sockets inherit it from the listening one): the library writes an answer's head and body
  // separately, and without it the body waits for the client's delayed acknowledgement.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server_->set_tcp_nodelay(true);
  // Go servers keep a connection for as many requests as the client sends, and never close an
  // idle one (Portainer and Gotify set no idle time-out); a day stands for never.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(24 * 60 * 60);
}

Listener::~Listener() { stop(); }

void Listener::bind(const std::string& host, int port) {
  host_ = host;
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + " for " +
                             std::string(listener_name(kind_)) + " (is the port in use?)");
  }
  raise_listen_backlog(port_, 128);
}

void Listener::start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works once the accept loop runs; wait for it (bounded, it starts at once).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Listener::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  shutdown_connections(port_);
  thread_.join();
}

std::string Listener::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_);
}

}  // namespace pctl::sim
