#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/listener_kind.h"

namespace pctl::sim {

/// Sends the answer body a few bytes at a time, to test the client's time-outs.
struct Trickle {
  std::size_t chunk_bytes = 1;
  int interval_ms = 50;
};

/// A misbehaviour injected through the control API for requests that match a route pattern.
struct Fault {
  int id = 0;
  std::optional<ListenerKind> listener;  // any listener when absent
  std::string method = "*";              // or an exact method such as "GET"
  std::string path = "**";    // glob over the decoded path: * within a segment, ** across
  std::optional<int> status;  // answer with this instead of the real handler
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;   // before answering (or dropping)
  bool drop = false;  // close the connection without an answer
  std::optional<Trickle> trickle;
  // Announce the whole body's length, send only this many bytes of it, then close.
  std::optional<std::size_t> cut_after_bytes;
  std::optional<int> remaining;  // uses left; permanent when absent
  int used = 0;
};

class FaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads a fault from its control API form; throws FaultError naming the bad member.
Fault parse_fault(const nlohmann::ordered_json& definition);
nlohmann::ordered_json fault_json(const Fault& fault);

/// True when |path| matches |pattern|: "*" matches any run of characters but "/", "**" any run
/// at all; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view path);

/// The injected faults, tried in the order they were added. Thread-safe.
class FaultTable {
 public:
  int add(Fault fault);
  /// The first fault for this request that has uses left, counting one use; nullopt if none.
  std::optional<Fault> take(ListenerKind listener, std::string_view method, std::string_view path);
  void clear();
  nlohmann::ordered_json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  int next_id_ = 1;
};

}  // namespace pctl::sim
