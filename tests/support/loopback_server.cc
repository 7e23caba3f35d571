#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace pctl::testing {
namespace {

// Test servers write to connections that clients drop on purpose (time-outs, refused
// certificates); that must fail the write, not kill the test process.
void ignore_broken_pipes() {
  // The static initializer runs signal() once per process, however many servers are built.
  static const bool ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
}

template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline) {
  auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string loopback_url(std::string_view scheme, int port, std::string_view path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

/// A TCP socket bound to 127.0.0.1 at a port the system picks; returns the socket and the port.
std::pair<int, int> bind_loopback_socket() {
  // The zeroed address leaves port 0, which asks the kernel for a free port; getsockname() then
  // reads back the port it chose.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("socket() failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("binding a loopback port failed");
  }
  return {fd, ntohs(address.sin_port)};
}

std::size_t content_length(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Lowercasing first lets the header name match in any case, and the leading CRLF keeps it from
  // matching inside another header. Example: "POST / HTTP/1.1\r\nContent-Length: 12" gives 12. The
  // offset 17 is the length of the searched text, so stoul starts at the value and skips the
  // spaces before it. A head without the header gives 0.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    return 0;
  }
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

LoopbackServer::LoopbackServer(std::optional<TlsFiles> tls) {
  ignore_broken_pipes();
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  if (!server_->is_valid()) {
    throw std::runtime_error("test server could not load its TLS files");
  }
  // A keep-alive count of one closes each connection after its answer, so stop() never waits on an
  // idle kept-alive connection; keep_alive() raises the count to 100.
  server_->set_keep_alive_max_count(1);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::keep_alive() { server_->set_keep_alive_max_count(100); }

void LoopbackServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test server could not bind a loopback port");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so wait for that before anyone may call it.
  if (!wait_until([this] { return server_->is_running(); }, std::chrono::seconds(5))) {
    throw std::runtime_error("test server did not start");
  }
}

void LoopbackServer::stop() {
  // Makes stop() do nothing when start() never ran or an earlier stop() already joined, so the
  // destructor can always call it.
  if (!thread_.joinable()) {
    return;
  }
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return loopback_url(scheme_, port_, path);
}

RawRequestCapture::RawRequestCapture(std::string answer)
    : answer_(std::move(answer)), recorded_future_(recorded_.get_future()) {
  ignore_broken_pipes();
  std::tie(listener_, port_) = bind_loopback_socket();
  if (::listen(listener_, 1) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen() failed");
  }
  thread_ = std::thread([this] { serve_one(); });
}

RawRequestCapture::~RawRequestCapture() {
  // Shutting the listener down wakes a pending accept().
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string RawRequestCapture::url(std::string_view path) const {
  return loopback_url("http", port_, path);
}

std::string RawRequestCapture::request(std::chrono::milliseconds deadline) {
  // get() takes the value out of the future, so only the first call after it is ready receives the
  // bytes.
  if (recorded_future_.wait_for(deadline) != std::future_status::ready) {
    return "";
  }
  return recorded_future_.get();
}

void RawRequestCapture::serve_one() {
  int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    recorded_.set_value("");
    return;
  }
  std::string received;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  char buffer[4096];
  // Reads until the blank line that ends the head has arrived, then until |wanted| bytes, or until
  // the client closes or errors. Example: "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" puts
  // head_end at 34, so wanted is 34 + 4 + 5 = 43, the whole request.
  while (head_end == std::string::npos || received.size() < wanted) {
    ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
    if (count <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(count));
    if (head_end == std::string::npos &&
        (head_end = received.find("\r\n\r\n")) != std::string::npos) {
      wanted = head_end + 4 + content_length(received.substr(0, head_end + 2));
    }
  }
  ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
  ::close(connection);
  recorded_.set_value(received);
}

// Connecting to a bound socket that never listens is refused, and holding the socket keeps the
// kernel from giving its port to anyone else.
RefusingPort::RefusingPort() { std::tie(socket_, port_) = bind_loopback_socket(); }

RefusingPort::~RefusingPort() { ::close(socket_); }

}  // namespace pctl::testing
