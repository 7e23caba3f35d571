/*
 * Listens on a loopback port the kernel picks and never writes, so a client's connection succeeds
 * and then waits on a server that stays quiet. accept_within() takes a connection, and
 * closed_within() then watches for the client to hang up.
 */
#include "support/silent_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pctl::testing {

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Each failing step closes the socket before throwing.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on the loopback interface");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (connection_ >= 0) ::close(connection_);
  if (fd_ >= 0) ::close(fd_);
}

bool SilentListener::accept_within(std::chrono::milliseconds patience) {
  pollfd listening{fd_, POLLIN, 0};
  if (::poll(&listening, 1, static_cast<int>(patience.count())) <= 0) return false;
  connection_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return connection_ >= 0;
}

bool SilentListener::closed_within(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{connection_, POLLIN, 0};
    // Polling in 100 ms slices lets the loop recheck the deadline. Bytes the client sends are read
    // and dropped; a read of zero or an error counts as closed. Needs a connection from
    // accept_within().
    if (::poll(&readable, 1, 100) <= 0) continue;
    ssize_t count = ::read(connection_, buffer, sizeof buffer);
    if (count <= 0) return true;
  }
  return false;
}

}  // namespace pctl::testing
