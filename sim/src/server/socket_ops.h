#pragma once

#include <string>

namespace pctl::sim {

// cpp-httplib hides the sockets of the connections it accepts. These helpers find them among
// the process's open descriptors by their addresses, which is how a fault drops a connection and
// how a stop ends idle keep-alive connections at once.

/// Shuts down both directions of the accepted connection between |local_port| and
/// |remote_addr|:|remote_port|, so the client sees the connection end without an answer.
/// False when no such connection is open.
bool drop_connection(int local_port, const std::string& remote_addr, int remote_port);

/// Shuts down every accepted connection on |local_port|.
void shutdown_connections(int local_port);

/// Raises the accept backlog of the socket listening on |local_port| (the library's fixed
/// backlog of 5 drops connection attempts when ten clients connect at once).
void raise_listen_backlog(int local_port, int backlog);

}  // namespace pctl::sim
