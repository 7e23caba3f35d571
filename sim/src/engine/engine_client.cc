/*
 * Sends one HTTP/1.1 request per connection to a Docker Engine unix socket. It writes the head and
 * body, reads until the engine closes the connection, and hands the bytes to parse_http_answer.
 * Socket failures come back as status 0 with errno's text, which docker_call then rewords.
 */
#include "engine/engine_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/http_answer.h"

namespace pctl::sim {
namespace {

/// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Must run right after the failing call, before anything else can overwrite errno.
EngineAnswer unreachable(const std::string& what) {
  EngineAnswer answer;
  answer.error = what + ": " + std::strerror(errno);
  return answer;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE; the failure comes back as -1
    // instead.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as a failure too, so the loop cannot spin.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string engine_socket_path(const std::string& address) {
  static constexpr std::string_view kScheme = "unix://";
  // rfind at position 0 only tests for the prefix.
  if (address.rfind(kScheme, 0) != 0) return "";
  std::string path = address.substr(kScheme.size());
  // The path must be absolute and leave room for its terminator in sun_path.
  if (path.empty() || path[0] != '/' || path.size() >= sizeof(sockaddr_un::sun_path)) return "";
  return path;
}

EngineClient::EngineClient(std::string socket_path) : socket_path_(std::move(socket_path)) {}

EngineAnswer EngineClient::send(const EngineRequest& request) const {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return unreachable("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminator too; this fits only for a path that passes engine_socket_path's length
  // check.
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return unreachable("connect " + socket_path_);
  }
  // HTTP/1.1 requires a Host header; over a unix socket its value is not used for routing.
  std::string head = request.method + " " + request.target + " HTTP/1.1\r\nHost: docker\r\n";
  if (!request.content_type.empty()) head += "Content-Type: " + request.content_type + "\r\n";
  // A POST or PUT without a body still says Content-Length: 0.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  // Asking the engine to close lets the loop below read until the end of the stream to get the
  // whole answer.
  head += "Connection: close\r\n\r\n";
  if (!write_all(fd.get(), head + request.body)) return unreachable("send to " + socket_path_);

  std::string received;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreachable("receive from " + socket_path_);
    // Zero means the engine closed the connection: the answer is complete.
    if (n == 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_http_answer(received, request.method == "HEAD");
}

}  // namespace pctl::sim
