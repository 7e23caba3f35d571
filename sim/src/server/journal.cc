/*
 * Records each served request as an Entry in a bounded deque of the most recent ones, under one
 * mutex. begin captures method, target, query and headers and returns a sequence number; set_body,
 * set_fault and finish or abandon later update that entry by number and do nothing once it has
 * been evicted. to_json lists entries newer than a given number, optionally for one listener.
 * start_us and end_us count microseconds on a steady clock from the journal's creation, while time
 * holds the UTC wall clock.
 */
#include "server/journal.h"

#include <ctime>

#include "go/query.h"

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

// Produces UTC ISO 8601 with six fractional digits and a "Z"; micros is the sub-second remainder,
// appended after the 19 characters strftime writes.
std::string wall_clock_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buffer + n, sizeof buffer - n, ".%06lldZ", static_cast<long long>(micros));
  return buffer;
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kInProgress:
      return "in_progress";
    case Outcome::kAnswered:
      return "answered";
    case Outcome::kDropped:
      return "dropped";
    case Outcome::kAborted:
      return "aborted";
  }
  // Reached only for a value outside the enumerators.
  return "in_progress";
}

}  // namespace

Journal::Journal(std::size_t limit) : limit_(limit), epoch_(std::chrono::steady_clock::now()) {}

std::int64_t Journal::now_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               epoch_)
      .count();
}

std::uint64_t Journal::begin(ListenerKind listener, std::uint64_t connection,
                             const httplib::Request& request) {
  Entry entry;
  entry.listener = listener;
  entry.connection = connection;
  entry.method = request.method;
  entry.target = request.target;
  entry.path = request.path;
  entry.query = Json::object();
  // Only the first value of a repeated query name is kept: "?a=1&a=2" records a as "1".
  const Query query = Query::of_target(request.target);
  for (const auto& [name, value] : query.pairs()) {
    if (!entry.query.contains(name)) entry.query[name] = value;
  }
  entry.headers = Json::object();
  for (const auto& [name, value] : request.headers) {
    // cpp-httplib adds the peer's address as a header of its own; it was never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    // Repeated headers are joined with ", ": two Accept headers "a" and "b" are recorded as "a,
    // b".
    if (entry.headers.contains(name)) {
      entry.headers[name] = entry.headers[name].get<std::string>() + ", " + value;
    } else {
      entry.headers[name] = value;
    }
  }
  entry.wall_time = wall_clock_now();
  entry.start_us = now_us();
  std::lock_guard lock(mutex_);
  // Numbering and insertion happen under one lock, so the deque stays sorted by consecutive seq,
  // which find relies on.
  entry.seq = next_seq_++;
  entries_.push_back(std::move(entry));
  while (entries_.size() > limit_) entries_.pop_front();
  return entries_.back().seq;
}

// Caller must hold mutex_. With consecutive seqs, the index is the distance from the front: front
// 10 and seq 13 give index 3; seq 9 was evicted and yields nullptr.
Journal::Entry* Journal::find(std::uint64_t seq) {
  if (entries_.empty() || seq < entries_.front().seq) return nullptr;
  const std::uint64_t index = seq - entries_.front().seq;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

void Journal::set_body(std::uint64_t seq, const RequestBody& body) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = find(seq)) entry->body = body;
}

void Journal::set_fault(std::uint64_t seq, int fault_id) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = find(seq)) entry->fault_id = fault_id;
}

void Journal::finish(std::uint64_t seq, Outcome outcome, int status, std::size_t response_bytes) {
  // The end time is read before waiting for the lock, so contention does not lengthen the recorded
  // duration.
  const std::int64_t end = now_us();
  std::lock_guard lock(mutex_);
  Entry* entry = find(seq);
  // Only the first outcome sticks; a later finish or abandon on the same entry is ignored.
  if (entry == nullptr || entry->outcome != Outcome::kInProgress) return;
  entry->outcome = outcome;
  entry->status = status;
  entry->response_bytes = response_bytes;
  entry->end_us = end;
}

// Abandoning after a normal finish does nothing, since the entry is no longer in progress.
void Journal::abandon(std::uint64_t seq) { finish(seq, Outcome::kAborted, 0, 0); }

Json Journal::entry_json(const Entry& entry) {
  Json json = {
      {"seq", entry.seq},
      {"listener", listener_name(entry.listener)},
      {"connection", entry.connection},
      {"method", entry.method},
      {"path", entry.target},
      {"decoded_path", entry.path},
      {"query", entry.query},
      {"headers", entry.headers},
      {"body", entry.body.raw},
  };
  if (entry.body.multipart) {
    Json parts = Json::array();
    for (const BodyPart& part : entry.body.parts) {
      parts.push_back({{"name", part.name},
                       {"filename", part.filename},
                       {"content_type", part.content_type},
                       {"data", part.data}});
    }
    json["parts"] = std::move(parts);
  }
  json["time"] = entry.wall_time;
  json["start_us"] = entry.start_us;
  json["end_us"] = entry.end_us < 0 ? Json(nullptr) : Json(entry.end_us);
  json["outcome"] = outcome_name(entry.outcome);
  json["status"] = entry.status;
  json["response_bytes"] = entry.response_bytes;
  // Zero means no fault, since FaultTable ids start at 1.
  json["fault"] = entry.fault_id == 0 ? Json(nullptr) : Json(entry.fault_id);
  return json;
}

Json Journal::to_json(std::optional<ListenerKind> listener, std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const Entry& entry : entries_) {
    // |after| is exclusive, so passing the last seq seen returns only newer entries.
    if (entry.seq <= after || (listener && entry.listener != *listener)) continue;
    list.push_back(entry_json(entry));
  }
  return list;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace pctl::sim
