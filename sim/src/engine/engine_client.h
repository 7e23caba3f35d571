#pragma once

#include <map>
#include <string>

namespace pctl::sim {

/// One request to a Docker Engine: the target is the path with its query, as sent on the wire.
struct EngineRequest {
  std::string method;
  std::string target;
  std::string content_type;  // "" sends no Content-Type
  std::string body;
};

/// The engine's answer; status 0 when it could not be reached or answered something that is not
/// HTTP (|error| says what).
struct EngineAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  std::string error;
};

/// A blocking HTTP/1.1 client of a Docker Engine listening on a unix socket. Each request opens
/// its own connection, so one client serves many threads at once.
class EngineClient {
 public:
  /// |socket_path| is the path of the engine's socket (see engine_socket_path).
  explicit EngineClient(std::string socket_path);

  EngineAnswer send(const EngineRequest& request) const;
  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string socket_path_;
};

/// The real engines behind endpoints, by endpoint name.
using EnginesByEndpoint = std::map<std::string, EngineClient>;

/// The socket path of a "unix:///path" address, or "" when |address| is not one.
std::string engine_socket_path(const std::string& address);

}  // namespace pctl::sim
