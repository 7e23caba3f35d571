/*
 * Recreates a container through Portainer and watches the new one until Docker's state shows it
 * passed or failed, rolling back to the previous image on failure. recreate_and_watch notes the
 * running image, asks for a recreate with a pull and returns either the refusal text or a
 * ContainerWatch. follow runs watch_phase, which polls the inspect and lets judge_container decide
 * from restart count, status and health. On failure, roll_back tags the old image back under the
 * reference, recreates without a pull and watches that phase the same way. set_state keeps a short
 * progress text throughout.
 */
#include "portainer/maintenance/container_watch.h"

#include <algorithm>
#include <mutex>
#include <variant>

#include "platform/os/interruption.h"
#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "portainer/maintenance/rollback.h"
#include "util/text.h"

namespace pctl {
namespace {

/// How long one inspect may keep Portainer waiting, and a recreate (which pulls first).
constexpr int kInspectTimeout = 20;
constexpr int kRecreateTimeout = 120;
/// The most of a health check's output that a line quotes.
constexpr std::size_t kCheckOutputChars = 120;

// Input that is not an object, such as the discarded value of a failed parse, gives nullptr
// instead of throwing.
const Json* inspect_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A missing or non-string member reads as empty text.
std::string inspect_text(const Json& object, const char* name) {
  const Json* value = inspect_member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// Only integer values count; a float or a string gives nullopt.
std::optional<long> inspect_number(const Json& object, const char* name) {
  const Json* value = inspect_member(object, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->get<long>();
}

// This makes the same choice as recreate_container: an id already held wins, and otherwise
// get_endpoint_id resolves one.
Id current_endpoint(PortainerApi& api) {
  return api.endpoint_id && std::holds_alternative<Id>(*api.endpoint_id)
             ? std::get<Id>(*api.endpoint_id)
             : api.get_endpoint_id();
}

std::string inspect_path(Id endpoint, const std::string& container) {
  return "/endpoints/" + std::to_string(endpoint) + "/docker/containers/" +
         percent_encode(container) + "/json";
}

/// The inspect of |container|, or why there is none; |gone| says the engine knows no such
/// container (404).
struct Inspection {
  std::optional<ContainerLook> look;
  std::string problem;
  bool gone = false;
};

// An integer answer stands for a status in place of a body, and only 404 marks the container as
// gone. Transport and data errors become problem text, so a watch keeps polling instead of ending.
Inspection inspect(const PortainerApi& api, Id endpoint, const std::string& container) {
  try {
    ApiGetResult answer = api._api_get(inspect_path(endpoint, container), kInspectTimeout);
    if (const int* status = std::get_if<int>(&answer)) {
      return {std::nullopt, "status " + std::to_string(*status), *status == 404};
    }
    return {read_container_look(std::get<Json>(answer)), "", false};
  } catch (const TransportError& e) {
    return {std::nullopt, printable_text(e.what()), false};
  } catch (const DataError& e) {
    return {std::nullopt, printable_text(e.what()), false};
  }
}

/// The new container's inspect that Portainer's recreate answers with, or why it was refused.
using Recreated = std::variant<std::string, ContainerLook>;

Recreated recreate(const PortainerApi& api, Id endpoint, const std::string& container, bool pull) {
  Json body = Json::object();
  body["pullImage"] = pull;
  HttpResponse answer;
  try {
    answer = api._api_send_json("POST",
                                "/docker/" + std::to_string(endpoint) + "/containers/" +
                                    percent_encode(container) + "/recreate",
                                body, kRecreateTimeout);
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
  // A refusal wins. Otherwise the body is parsed without exceptions, so a body that is not JSON
  // yields a look with empty fields, whose empty id makes the watch fall back to the name.
  if (auto refused = refusal_reason(answer)) return *refused;
  const Json decoded = Json::parse(answer.body, nullptr, false);
  return read_container_look(decoded);
}

/// How one phase of a watch (the recreated container, or the one rolled back) ended.
struct PhaseEnd {
  /// kPending: still not decided when the window ended.
  ContainerVerdict verdict = ContainerVerdict::kPending;
  /// "healthy after 6 s", "exited (code 1) after 2 s", "still starting after 300 s".
  std::string words;
  /// The last health check's output, for a failure's detail line.
  std::string check_output;
};

// Watches one recreated container and, on failure, its rollback; it holds the look from before the
// update and the look from the recreate answer.
class ContainerWatch : public ItemWatch {
 public:
  ContainerWatch(PortainerApi& api, Id endpoint, std::string name,
                 std::optional<ContainerLook> before, std::string before_problem,
                 ContainerLook recreated)
      : api_(api),
        endpoint_(endpoint),
        name_(std::move(name)),
        before_(std::move(before)),
        before_problem_(std::move(before_problem)),
        recreated_(std::move(recreated)) {
    set_state("recreated, not looked at yet");
  }

  WatchOutcome follow(const WatchPace& pace) override {
    // The new id from the recreate answer is watched; without one, name_ is used.
    const std::string watched = recreated_.id.empty() ? name_ : recreated_.id;
    // An unchanged image needs both images known and equal; an unknown previous image counts as a
    // change.
    const bool unchanged = before_ && !before_->image.empty() && before_->image == recreated_.image;
    const std::string prefix = unchanged ? "recreated, image unchanged; " : "";
    const PhaseEnd first = watch_phase(pace, watched, "recreated", recreated_);
    WatchOutcome outcome;
    if (first.verdict == ContainerVerdict::kPassed) {
      set_state("recreated, " + first.words);
      // A passed watch on the same image reports kUnchanged rather than kUpdated.
      outcome.status = unchanged ? UpdateStatus::kUnchanged : UpdateStatus::kUpdated;
      outcome.text = prefix + first.words;
      return outcome;
    }
    // An undecided window reports kUnknown and never triggers a rollback.
    if (first.verdict == ContainerVerdict::kPending) {
      set_state("recreated, " + first.words);
      outcome.status = UpdateStatus::kUnknown;
      outcome.text = prefix + first.words;
      return outcome;
    }
    outcome.status = UpdateStatus::kUnhealthy;
    outcome.text = prefix + first.words;
    outcome.notice = first.words;
    if (!first.check_output.empty()) outcome.details.push_back("last check: " + first.check_output);
    // Without pace.rollback, the failed result stands as kUnhealthy.
    if (!pace.rollback) {
      set_state("recreated, " + first.words + ", not rolled back");
      return outcome;
    }
    roll_back(pace, watched, outcome);
    return outcome;
  }

 private:
  /// Puts the previous image back under the container's reference and recreates the container
  /// from it without a pull, then watches it; |outcome| holds the failure and gets the rest.
  void roll_back(const WatchPace& pace, const std::string& failed, WatchOutcome& outcome) {
    // give_up appends to the text and notice that follow set. For example, the notice "exited
    // (code 1) after 2 s" becomes "exited (code 1) after 2 s, rollback failed".
    auto give_up = [&](UpdateStatus status, const std::string& why, const std::string& notice) {
      outcome.status = status;
      outcome.text += "; " + why;
      outcome.notice += ", " + notice;
      set_state("recreated, failed its watch, " + notice);
    };
    if (!before_ || before_->image.empty()) {
      give_up(UpdateStatus::kRollbackFailed,
              "no rollback: the image it ran before is not known (" + before_problem_ + ")",
              "rollback failed");
      return;
    }
    // Recreating onto the same image would change nothing, so this stays kUnhealthy rather than
    // kRollbackFailed.
    if (before_->image == recreated_.image) {
      give_up(UpdateStatus::kUnhealthy, "not rolled back: the image did not change",
              "not rolled back");
      return;
    }
    // The reference comes from the recreated container's Config.Image, or from the one before when
    // that is empty.
    const std::string reference =
        !recreated_.reference.empty() ? recreated_.reference : before_->reference;
    // The tag and the recreate after it go together: an interrupt waits for both.
    std::optional<UninterruptedStep> step(std::in_place);
    // If an interrupt was already noted, the guard is released before the wait, so it cannot hold
    // the interrupted run.
    if (interruption_noted()) {
      step.reset();
      wait_for_the_interrupted_run_to_end();
    }
    set_state("failed its watch, tagging the previous image back");
    const TagBack tagged = tag_image(api_, endpoint_, before_->image, reference);
    // A kImageGone reason stands alone, while every other failure gets a "rollback failed: "
    // prefix.
    if (tagged.end != TagBackEnd::kDone) {
      give_up(UpdateStatus::kRollbackFailed,
              tagged.end == TagBackEnd::kImageGone ? tagged.reason
                                                   : "rollback failed: " + tagged.reason,
              tagged.end == TagBackEnd::kImageGone ? "previous image gone" : "rollback failed");
      return;
    }
    set_state("failed its watch, previous image tagged back, recreating without a pull");
    // The pull is off so that the image just tagged back is used, not pulled again; the failed
    // container is addressed by its id or name.
    const Recreated again = recreate(api_, endpoint_, failed, false);
    set_state(std::holds_alternative<std::string>(again)
                  ? "failed its watch, previous image tagged back, recreate refused"
                  : "recreated from the previous image " + short_image_id(before_->image) +
                        ", not watched yet");
    // The guard ends once the recreate has answered, before the second watch begins.
    step.reset();
    if (const std::string* refused = std::get_if<std::string>(&again)) {
      give_up(UpdateStatus::kRollbackFailed,
              "rollback failed: " + printable_text(reference) + " is " +
                  short_image_id(before_->image) +
                  " again, but the container was not recreated: " + *refused,
              "rollback failed");
      return;
    }
    const ContainerLook& back = std::get<ContainerLook>(again);
    const PhaseEnd second =
        watch_phase(pace, back.id.empty() ? name_ : back.id, "rolled back", back);
    const std::string to = "rolled back to " + short_image_id(before_->image);
    // Only a failed second phase is a rollback failure; a pending one still counts as rolled back.
    if (second.verdict == ContainerVerdict::kFailed) {
      give_up(UpdateStatus::kRollbackFailed,
              "rollback failed: " + to + ", which is " + second.words + " too", "rollback failed");
      return;
    }
    outcome.status = UpdateStatus::kRolledBack;
    outcome.text += "; " + to + ", " + second.words;
    outcome.notice += ", rolled back";
    set_state(to + ", " + second.words);
  }

  /// Looks at |container| every poll until it passes or fails, or the window ends. |started| is
  /// the inspect Portainer answered the recreate with: a restart before the first look counts.
  PhaseEnd watch_phase(const WatchPace& pace, const std::string& container,
                       const std::string& stage, const ContainerLook& started) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // start is taken once, so elapsed time and the deadline count from the start of the phase.
    const auto start = pace.clock.now();
    const auto deadline = start + pace.window;
    std::optional<ContainerLook> first;
    // The recreate answer becomes the baseline for the restart count, so restarts before the first
    // poll still count. Without an id there, the first successful inspect becomes the baseline.
    if (!started.id.empty()) first = started;
    ContainerJudgement judgement{ContainerVerdict::kPending, "not looked at yet"};
    std::string last_check_output;
    for (;;) {
      if (interruption_noted()) wait_for_the_interrupted_run_to_end();
      const auto now = pace.clock.now();
      const seconds elapsed = duration_cast<seconds>(now - start);
      const Inspection seen = inspect(api_, endpoint_, container);
      // A 404 ends the phase as failed at once, without waiting for the deadline.
      if (seen.gone)
        return {ContainerVerdict::kFailed, "gone (removed) after " + seconds_words(elapsed), ""};
      if (seen.look) {
        if (!first) first = seen.look;
        judgement = judge_container(*first, *seen.look, elapsed, pace.grace);
        last_check_output = seen.look->last_check_output;
        if (judgement.verdict != ContainerVerdict::kPending) {
          // "running for 10 s (no health check)" says its time already.
          const bool timed = judgement.verdict == ContainerVerdict::kPassed && !seen.look->health;
          return {judgement.verdict,
                  timed ? judgement.words : judgement.words + " after " + seconds_words(elapsed),
                  last_check_output};
        }
        set_state(stage + ", " + judgement.words);
      } else {
        // A failed inspect changes only the words; the verdict stays as it was.
        judgement.words = "not inspected (" + seen.problem + ")";
        set_state(stage + ", " + judgement.words);
      }
      // The deadline is checked after the look, so every phase makes at least one look, and a look
      // at or past the deadline can still decide.
      if (now >= deadline) {
        return {ContainerVerdict::kPending,
                "still " + judgement.words + " after " + seconds_words(elapsed), ""};
      }
      // The next wake is one poll away, capped at the deadline.
      auto next = std::min(now + pace.poll, deadline);
      const bool waits_for_grace =
          seen.look && !seen.look->health && seen.look->status == "running";
      // A running container without a health check passes once grace ends, so the sleep stops at
      // start + grace. For example, with a poll of 10 s and a grace of 5 s, a look at 2 s wakes
      // again at 5 s rather than 12 s.
      if (waits_for_grace) next = std::min(next, start + pace.grace);
      // When that target has already passed, as it does after grace ends, the sleep is at least 1
      // s.
      if (next <= now) next = now + std::chrono::seconds(1);
      pace.clock.sleep_for(duration_cast<std::chrono::milliseconds>(next - now));
    }
  }

  PortainerApi& api_;
  const Id endpoint_;
  const std::string name_;
  const std::optional<ContainerLook> before_;
  const std::string before_problem_;
  const ContainerLook recreated_;
};

}  // namespace

ContainerLook read_container_look(const Json& inspect) {
  ContainerLook look;
  look.id = inspect_text(inspect, "Id");
  look.name = inspect_text(inspect, "Name");
  // Docker's inspect starts names with "/", and one is removed.
  if (look.name.starts_with('/')) look.name.erase(0, 1);
  // Image is the image id that the container runs, while Config.Image is the reference it was
  // created from.
  look.image = inspect_text(inspect, "Image");
  if (const Json* config = inspect_member(inspect, "Config"))
    look.reference = inspect_text(*config, "Image");
  // A missing RestartCount counts as 0.
  look.restart_count = inspect_number(inspect, "RestartCount").value_or(0);
  if (const Json* state = inspect_member(inspect, "State")) {
    look.status = inspect_text(*state, "Status");
    look.started_at = inspect_text(*state, "StartedAt");
    look.exit_code = inspect_number(*state, "ExitCode");
    if (const Json* health = inspect_member(*state, "Health");
        health != nullptr && health->is_object()) {
      // Any other non-empty health status, such as "starting", is kept as the container's health.
      const std::string status = inspect_text(*health, "Status");
      // Docker answers "none" for a container whose HEALTHCHECK is switched off.
      if (!status.empty() && status != "none") look.health = status;
      const Json* log = inspect_member(*health, "Log");
      // Only the newest log entry's output is kept. It is folded onto one line, trimmed at the end
      // and cut to 120 characters plus "...".
      if (log != nullptr && log->is_array() && !log->empty()) {
        std::string output = inspect_text(log->back(), "Output");
        std::replace(output.begin(), output.end(), '\n', ' ');
        while (!output.empty() && (output.back() == ' ' || output.back() == '\r'))
          output.pop_back();
        output = printable_text(output);
        if (output.size() > kCheckOutputChars) output = output.substr(0, kCheckOutputChars) + "...";
        look.last_check_output = output;
      }
    }
  }
  return look;
}

ContainerJudgement judge_container(const ContainerLook& first, const ContainerLook& now,
                                   std::chrono::seconds running_for, std::chrono::seconds grace) {
  // Any restart since the baseline fails the container before status is even read, even if it is
  // running now.
  const long restarts = now.restart_count - first.restart_count;
  if (restarts > 0) {
    return {ContainerVerdict::kFailed,
            "restarted " + std::to_string(restarts) + (restarts == 1 ? " time" : " times")};
  }
  if (now.status == "exited") {
    return {ContainerVerdict::kFailed,
            "exited" + (now.exit_code ? " (code " + std::to_string(*now.exit_code) + ")" : "")};
  }
  if (now.status == "dead" || now.status == "restarting") {
    return {ContainerVerdict::kFailed, now.status};
  }
  // Health outranks status: a health state decides before the running-time rule.
  if (now.health == "unhealthy") return {ContainerVerdict::kFailed, "unhealthy"};
  if (now.health == "healthy") return {ContainerVerdict::kPassed, "healthy"};
  // Any other health state, such as "starting", stays pending with that word.
  if (now.health) return {ContainerVerdict::kPending, *now.health};
  // Without a health check, a running container passes only after the grace. For example, with a
  // grace of 10 s, 4 s of running stays pending as "running".
  if (now.status == "running" && running_for >= grace) {
    return {ContainerVerdict::kPassed,
            "running for " + seconds_words(running_for) + " (no health check)"};
  }
  // An empty status reads as "in an unknown state".
  return {ContainerVerdict::kPending, now.status.empty() ? "in an unknown state" : now.status};
}

WatchedAct recreate_and_watch(PortainerApi& api, const std::string& container_id) {
  const Id endpoint = current_endpoint(api);
  // The image it runs now, for the line ("image unchanged") and the rollback: the container
  // list of the inventory load has it (ImageID); only where it did not is the container asked.
  std::optional<ContainerLook> before;
  std::string problem;
  // The image id from the inventory spares an inspect; in that case before holds only the image,
  // so its name is empty and container_id serves as the name.
  if (std::string loaded = api.container_image_id(container_id); !loaded.empty()) {
    before.emplace();
    before->image = std::move(loaded);
  } else {
    Inspection seen = inspect(api, endpoint, container_id);
    before = std::move(seen.look);
    problem = std::move(seen.problem);
  }
  Recreated recreated = recreate(api, endpoint, container_id, true);
  // A refused recreate returns its text, and no watch starts.
  if (std::string* refused = std::get_if<std::string>(&recreated)) return std::move(*refused);
  // Portainer's answer names the new container; should it not, the name finds it.
  std::string name = before && !before->name.empty() ? before->name : container_id;
  return std::make_unique<ContainerWatch>(api, endpoint, std::move(name), std::move(before),
                                          std::move(problem),
                                          std::get<ContainerLook>(std::move(recreated)));
}

}  // namespace pctl
