#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/listener_kind.h"
#include "server/request_body.h"

namespace pctl::sim {

/// How a journalled request ended.
enum class Outcome {
  kInProgress,  // no answer yet
  kAnswered,    // the whole answer was written
  kDropped,     // a fault closed the connection instead of answering
  kAborted,     // the connection ended before the answer was complete
};

/// Every request the three listeners received (control API calls excepted), in arrival order,
/// with what the program under test sent and when. Shared by the listeners; thread-safe. Holds
/// at most |limit| entries: the oldest go first.
class Journal {
 public:
  explicit Journal(std::size_t limit = 100000);

  /// Opens an entry when a request's head has been read; returns its sequence number (from 1).
  std::uint64_t begin(ListenerKind listener, std::uint64_t connection,
                      const httplib::Request& request);
  void set_body(std::uint64_t seq, const RequestBody& body);
  void set_fault(std::uint64_t seq, int fault_id);
  void finish(std::uint64_t seq, Outcome outcome, int status, std::size_t response_bytes);
  /// Closes the entry as aborted unless it was already closed.
  void abandon(std::uint64_t seq);

  /// The entries as a JSON array; only one listener's, and only those after |after|, if given.
  nlohmann::ordered_json to_json(std::optional<ListenerKind> listener, std::uint64_t after) const;
  void clear();
  /// Microseconds since the journal was made: the clock of the start and end times.
  std::int64_t now_us() const;

 private:
  struct Entry {
    std::uint64_t seq = 0;
    ListenerKind listener = ListenerKind::kPortainer;
    std::uint64_t connection = 0;
    std::string method;
    std::string target;
    std::string path;
    nlohmann::ordered_json query;
    nlohmann::ordered_json headers;
    RequestBody body;
    std::string wall_time;
    std::int64_t start_us = 0;
    std::int64_t end_us = -1;
    Outcome outcome = Outcome::kInProgress;
    int status = 0;
    std::size_t response_bytes = 0;
    int fault_id = 0;
  };

  Entry* find(std::uint64_t seq);
  static nlohmann::ordered_json entry_json(const Entry& entry);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t limit_;
  std::uint64_t next_seq_ = 1;
  std::chrono::steady_clock::time_point epoch_;
};

}  // namespace pctl::sim
