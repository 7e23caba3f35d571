#pragma once

#include <chrono>
#include <string>

namespace pctl::testing {

/// A server that never answers: a listener on 127.0.0.1 whose connections the kernel accepts
/// (into the backlog) and that never says a word.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  /// An http address of a repository on it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo.git"; }

  /// Takes the first connection, once a client has made one within |patience|.
  bool accept_within(std::chrono::milliseconds patience);
  /// True when the client closes the connection taken within |patience| (its program ended).
  bool closed_within(std::chrono::milliseconds patience);

 private:
  int fd_ = -1;
  int port_ = 0;
  int connection_ = -1;
};

}  // namespace pctl::testing
