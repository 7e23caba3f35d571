/*
 * Acts on the process's own sockets, found by walking /proc/self/fd and reading each descriptor's
 * local port, listening flag and peer. drop_connection shuts the connection with a given local
 * port and peer, shutdown_connections every accepted connection on a port, and
 * raise_listen_backlog re-listens on a port's listening socket.
 */
#include "server/socket_ops.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>

namespace pctl::sim {
namespace {

struct SocketEnds {
  int local_port = -1;
  bool connected = false;
  bool listening = false;
  std::string remote_addr;
  int remote_port = -1;
};

// Fills |port| in host byte order and, when |text| is given, the printable address; any other
// family returns false.
bool port_and_address(const sockaddr_storage& address, int& port, std::string* text) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(in.sin_port);
    if (text) *text = inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(in6.sin6_port);
    if (text) *text = inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer);
    return true;
  }
  return false;
}

bool describe(int fd, SocketEnds& ends) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  if (!port_and_address(local, ends.local_port, nullptr)) return false;
  int accepting = 0;
  socklen_t flag_length = sizeof accepting;
  // SO_ACCEPTCONN tells the listening socket apart from the accepted ones that share its local
  // port.
  ends.listening =
      getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flag_length) == 0 && accepting != 0;
  sockaddr_storage remote{};
  length = sizeof remote;
  // A socket with no peer, such as a listening one, keeps connected false.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0) {
    ends.connected = port_and_address(remote, ends.remote_port, &ends.remote_addr);
  }
  return true;
}

/// Calls |visit| with each open socket of the process and what is known of its two ends.
void for_each_socket(const std::function<void(int, const SocketEnds&)>& visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips ".", ".." and any other non-numeric name, and the descriptor opendir holds for the
    // directory itself.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    SocketEnds ends;
    if (describe(static_cast<int>(fd), ends)) visit(static_cast<int>(fd), ends);
  }
  closedir(dir);
}

}  // namespace

bool drop_connection(int local_port, const std::string& remote_addr, int remote_port) {
  bool dropped = false;
  for_each_socket([&](int fd, const SocketEnds& ends) {
    if (ends.connected && ends.local_port == local_port && ends.remote_port == remote_port &&
        ends.remote_addr == remote_addr) {
      // shutdown rather than close: the descriptor stays open for the code that owns it, which
      // sees the connection end; true if any matching socket was shut.
      dropped = ::shutdown(fd, SHUT_RDWR) == 0 || dropped;
    }
  });
  return dropped;
}

void shutdown_connections(int local_port) {
  for_each_socket([&](int fd, const SocketEnds& ends) {
    if (ends.connected && !ends.listening && ends.local_port == local_port) {
      ::shutdown(fd, SHUT_RDWR);
    }
  });
}

void raise_listen_backlog(int local_port, int backlog) {
  for_each_socket([&](int fd, const SocketEnds& ends) {
    // Calling listen on an already-listening socket updates its backlog, here to the 128 that
    // Listener::bind asks for.
    if (ends.listening && ends.local_port == local_port) ::listen(fd, backlog);
  });
}

}  // namespace pctl::sim
