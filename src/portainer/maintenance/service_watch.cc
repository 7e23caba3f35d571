/*
 * Force-updates a Swarm service and watches its rollout: force_update_and_watch reads the service
 * once before restarting it, so that the old rollout's StartedAt is known, then hands a
 * ServiceWatch to the caller. ServiceWatch::follow polls the service's UpdateStatus until a
 * rollout started after that stale one ends or the window runs out, and maps Docker's states to an
 * UpdateStatus. When the update paused and rollback is wanted, it asks Docker to roll back and
 * follows that second rollout from the first one's StartedAt. Failures to look become words on the
 * status line instead of exceptions.
 */
#include "portainer/maintenance/service_watch.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/os/interruption.h"
#include "portainer/api.h"
#include "portainer/maintenance/rollback.h"
#include "util/text.h"

namespace pctl {
namespace {

constexpr int kServiceLookTimeout = 20;

// nullptr for a non-object or an absent member, so chained lookups need no type checks of their
// own.
const Json* service_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Empty for an absent or non-string member, so empty also stands for missing.
std::string service_text(const Json& object, const char* name) {
  const Json* value = service_member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// Uses the id already resolved on the api when it holds an Id; otherwise asks get_endpoint_id.
Id service_endpoint(PortainerApi& api) {
  return api.endpoint_id && std::holds_alternative<Id>(*api.endpoint_id)
             ? std::get<Id>(*api.endpoint_id)
             : api.get_endpoint_id();
}

std::string service_path(Id endpoint, const std::string& service) {
  return "/endpoints/" + std::to_string(endpoint) + "/docker/services/" + percent_encode(service);
}

/// The service's record, or why there is none.
struct ServiceSeen {
  std::optional<ServiceLook> look;
  std::string problem;
};

// A non-200 status, a transport failure or unreadable data all become problem text with no look,
// so the watch goes on polling instead of ending.
ServiceSeen look_at_service(const PortainerApi& api, Id endpoint, const std::string& service) {
  try {
    ApiGetResult answer = api._api_get(service_path(endpoint, service), kServiceLookTimeout);
    if (const int* status = std::get_if<int>(&answer)) {
      return {std::nullopt, "status " + std::to_string(*status)};
    }
    return {read_service_look(std::get<Json>(answer)), ""};
  } catch (const TransportError& e) {
    return {std::nullopt, printable_text(e.what())};
  } catch (const DataError& e) {
    return {std::nullopt, printable_text(e.what())};
  }
}

/// The lines of the service's tasks; one line saying why when they cannot be had.
std::vector<std::string> service_tasks(const PortainerApi& api, Id endpoint,
                                       const std::string& service) {
  // Docker's JSON filters form, {"service":[id]}, percent-encoded as one query value.
  const std::string filters = compact_json(Json{{"service", Json::array({service})}});
  try {
    ApiGetResult answer = api._api_get("/endpoints/" + std::to_string(endpoint) +
                                           "/docker/tasks?filters=" + percent_encode(filters),
                                       kServiceLookTimeout);
    if (const int* status = std::get_if<int>(&answer)) {
      return {"tasks not listed: status " + std::to_string(*status)};
    }
    return task_lines(std::get<Json>(answer));
  } catch (const TransportError& e) {
    return {"tasks not listed: " + printable_text(e.what())};
  } catch (const DataError& e) {
    return {"tasks not listed: " + printable_text(e.what())};
  }
}

/// How a rollout (the update, or the rollback after it) ended.
enum class RolloutEnd { kCompleted, kPaused, kRolledBackByDocker, kRollbackPaused, kWindowEnded };

struct Rollout {
  RolloutEnd end = RolloutEnd::kWindowEnded;
  std::string words;
  ServiceLook last;
};

/// Docker's message after |state|, when it gives one.
std::string with_message(const std::string& words, const ServiceLook& look) {
  return look.message.empty() ? words : words + ": " + printable_text(look.message);
}

class ServiceWatch : public ItemWatch {
 public:
  ServiceWatch(PortainerApi& api, Id endpoint, std::string id, std::optional<ServiceLook> before)
      : api_(api), endpoint_(endpoint), id_(std::move(id)), before_(std::move(before)) {
    set_state("force-updated, rollout not seen yet");
  }

  // With no look from before the restart, stale is empty, so the first state seen counts as the
  // new rollout's.
  WatchOutcome follow(const WatchPace& pace) override {
    const std::string stale = before_ ? before_->started_at : "";
    const Rollout update = follow_rollout(pace, stale, false);
    WatchOutcome outcome;
    outcome.text = update.words;
    switch (update.end) {
      case RolloutEnd::kCompleted:
        outcome.status = UpdateStatus::kUpdated;
        return outcome;
      case RolloutEnd::kWindowEnded:
        // Docker's own rollback still going at the end is a failed update all the same.
        outcome.status = update.last.state && update.last.state->starts_with("rollback")
                             ? UpdateStatus::kUnhealthy
                             : UpdateStatus::kUnknown;
        outcome.notice = "rolled back by Docker, not completed";
        outcome.details = service_tasks(api_, endpoint_, id_);
        return outcome;
      case RolloutEnd::kRolledBackByDocker:
        // The service's own failure action rolled it back: a failed update, put back.
        outcome.status = UpdateStatus::kRolledBack;
        outcome.notice = "rolled back by Docker";
        outcome.details = service_tasks(api_, endpoint_, id_);
        return outcome;
      case RolloutEnd::kRollbackPaused:
        outcome.status = UpdateStatus::kRollbackFailed;
        outcome.notice = "Docker's rollback paused";
        outcome.details = service_tasks(api_, endpoint_, id_);
        return outcome;
      case RolloutEnd::kPaused:
        break;
    }
    outcome.status = UpdateStatus::kUnhealthy;
    outcome.notice = "update paused";
    outcome.details = service_tasks(api_, endpoint_, id_);
    // Without rollback the paused update is left as it is: unhealthy, with its task lines.
    if (!pace.rollback) {
      set_state("update paused, not rolled back");
      return outcome;
    }
    // The rollback request runs inside an UninterruptedStep; if an interrupt was already noted,
    // the step is released and wait_for_the_interrupted_run_to_end is called before anything is
    // asked.
    std::optional<UninterruptedStep> step(std::in_place);
    if (interruption_noted()) {
      step.reset();
      wait_for_the_interrupted_run_to_end();
    }
    set_state("update paused, asking Docker to roll back");
    // Uses the version and spec of the last look, the one that showed the pause.
    const std::optional<std::string> refused =
        roll_back_service(api_, endpoint_, id_, update.last.version, update.last.spec);
    set_state(refused ? "update paused, rollback refused" : "update paused, rollback asked for");
    // The step ends as soon as the request is answered, so following the rollback stays
    // interruptible.
    step.reset();
    if (refused) {
      outcome.status = UpdateStatus::kRollbackFailed;
      outcome.text += "; rollback refused: " + *refused;
      outcome.notice += ", rollback refused";
      set_state("update paused, rollback refused");
      return outcome;
    }
    // Followed from the paused update's StartedAt, so the update's own paused status is not taken
    // for the rollback's end.
    const Rollout back = follow_rollout(pace, update.last.started_at, true);
    if (back.end == RolloutEnd::kRolledBackByDocker) {
      outcome.status = UpdateStatus::kRolledBack;
      outcome.text += "; rolled back to the previous spec";
      outcome.notice += ", rolled back";
      set_state("rolled back");
      return outcome;
    }
    // Any other end of the rollback (paused, or the window running out) is a failed rollback, with
    // its words added.
    outcome.status = UpdateStatus::kRollbackFailed;
    outcome.text += "; rollback " + back.words;
    outcome.notice += ", rollback failed";
    outcome.details = service_tasks(api_, endpoint_, id_);
    set_state("rollback " + back.words);
    return outcome;
  }

 private:
  /// Looks at the service every poll until the rollout begun after |stale| (the StartedAt of
  /// the rollout before it) ends, or the window does. |rolling_back|: the rollout watched is a
  /// rollback this run asked for.
  Rollout follow_rollout(const WatchPace& pace, const std::string& stale, bool rolling_back) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const auto start = pace.clock.now();
    const auto deadline = start + pace.window;
    std::string words = "rollout not seen yet";
    ServiceLook last;
    for (;;) {
      if (interruption_noted()) wait_for_the_interrupted_run_to_end();
      const auto now = pace.clock.now();
      const std::string after = " after " + seconds_words(duration_cast<seconds>(now - start));
      const ServiceSeen seen = look_at_service(api_, endpoint_, id_);
      if (seen.look) {
        last = *seen.look;
        // A state counts only once StartedAt differs from the rollout before; with no stale value
        // any state counts. Example: stale "T1" and a look whose StartedAt is "T1" showing
        // completed is the old rollout and is skipped.
        const bool begun = last.state && (stale.empty() || last.started_at != stale);
        if (begun) {
          const std::string& state = *last.state;
          // While rolling back, "completed" is not an end, so only a rollback state or the window
          // ends the loop.
          if (state == "completed" && !rolling_back) {
            return {RolloutEnd::kCompleted, "completed" + after, last};
          }
          if (state == "paused")
            return {RolloutEnd::kPaused, with_message("paused" + after, last), last};
          if (state == "rollback_completed") {
            return {RolloutEnd::kRolledBackByDocker,
                    with_message("rolled back by Docker (rollback_completed)" + after, last), last};
          }
          if (state == "rollback_paused") {
            return {RolloutEnd::kRollbackPaused, with_message("rollback_paused" + after, last),
                    last};
          }
          // Any other state only changes the words, and polling goes on.
          words = state;
        }
      } else {
        words = "not looked at (" + seen.problem + ")";
      }
      set_state((rolling_back ? "rolling back, " : "force-updated, ") + words);
      // Checked after a look, so even a zero window looks once; the last sleep is cut to the
      // deadline, so the final look falls on it.
      if (now >= deadline) return {RolloutEnd::kWindowEnded, "still " + words + after, last};
      const auto next = std::min(now + pace.poll, deadline);
      pace.clock.sleep_for(duration_cast<std::chrono::milliseconds>(next - now));
    }
  }

  PortainerApi& api_;
  const Id endpoint_;
  const std::string id_;
  const std::optional<ServiceLook> before_;
};

}  // namespace

// Members of an unexpected type leave ServiceLook's defaults; an empty State leaves state unset,
// which follow_rollout reads as no rollout seen yet.
ServiceLook read_service_look(const Json& service) {
  ServiceLook look;
  if (const Json* version = service_member(service, "Version")) {
    if (const Json* index = service_member(*version, "Index");
        index && index->is_number_integer()) {
      look.version = index->get<long>();
    }
  }
  if (const Json* status = service_member(service, "UpdateStatus"); status && status->is_object()) {
    const std::string state = service_text(*status, "State");
    if (!state.empty()) look.state = state;
    look.message = service_text(*status, "Message");
    look.started_at = service_text(*status, "StartedAt");
  }
  if (const Json* spec = service_member(service, "Spec")) look.spec = *spec;
  return look;
}

// Tasks are grouped by Slot; tasks with no slot (0) are grouped by NodeID instead, and these sort
// before numbered slots.
std::vector<std::string> task_lines(const Json& tasks) {
  if (!tasks.is_array()) return {"tasks not listed: the answer is not a list"};
  // The newest task of each slot (by its creation time), keyed so that slots sort by number.
  std::map<std::pair<long, std::string>, const Json*> newest;
  for (const Json& task : tasks) {
    const Json* slot = service_member(task, "Slot");
    const long number = slot != nullptr && slot->is_number_integer() ? slot->get<long>() : 0;
    const std::pair<long, std::string> key{number, number == 0 ? service_text(task, "NodeID") : ""};
    auto found = newest.find(key);
    // CreatedAt strings are compared as text; a task with no CreatedAt never replaces one that has
    // it.
    if (found == newest.end() ||
        service_text(*found->second, "CreatedAt") < service_text(task, "CreatedAt")) {
      newest[key] = &task;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [key, task] : newest) {
    const Json* status = service_member(*task, "Status");
    const std::string state = status != nullptr ? service_text(*status, "State") : "";
    const std::string error = status != nullptr ? service_text(*status, "Err") : "";
    // Example: slot 2 running with no error gives "task 2: running"; a slotless task shows the
    // first 12 characters of its NodeID.
    std::string line =
        "task " +
        (key.first > 0 ? std::to_string(key.first) : printable_text(key.second.substr(0, 12))) +
        ": " + (state.empty() ? "in an unknown state" : printable_text(state));
    if (!error.empty()) line += ": " + printable_text(error);
    lines.push_back(std::move(line));
  }
  return lines;
}

WatchedAct force_update_and_watch(PortainerApi& api, const std::string& service_id) {
  const Id endpoint = service_endpoint(api);
  // The rollout before, so that its UpdateStatus is not taken for the new one's.
  const ServiceSeen before = look_at_service(api, endpoint, service_id);
  // restart_srv's refusal, when there is one, is returned as the act and no watch is made.
  if (auto refused = api.restart_srv(service_id, true)) return std::move(*refused);
  return std::make_unique<ServiceWatch>(api, endpoint, service_id, before.look);
}

}  // namespace pctl
