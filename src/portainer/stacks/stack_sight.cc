/*
 * Turns Docker container and service lists and Portainer stack records into StackSight values,
 * then judges a sight against a goal: running, stopped or redeployed. The read_* functions fill
 * one sight per look. The judge_* functions compare it with the goal and return kPending until the
 * change has settled or the window ends. At the end, |last| turns what is still to come into a
 * failure, or into kUnknown for a health check still starting. judge_running keeps the caller's
 * RunningSince map up to date across looks, so the same map must be passed on every look at one
 * stack.
 */
#include "portainer/stacks/stack_sight.h"

#include <algorithm>
#include <set>

#include "util/text.h"

namespace pctl {
namespace {

// "" when |object| is not an object, lacks |name|, or holds a non-string there, so callers never
// need to check the type themselves.
std::string text_member(const Json& object, const char* name) {
  if (!object.is_object()) return "";
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The pointer refers into |object| and stays valid only while |object| does; nullptr unless the
// member exists and is itself an object.
const Json* object_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Only integer members count: a floating-point or string value gives nullopt, as does a null
// |object|.
std::optional<long long> number_member(const Json* object, const char* name) {
  if (object == nullptr) return std::nullopt;
  auto found = object->find(name);
  if (found == object->end() || !found->is_number_integer()) return std::nullopt;
  return found->get<long long>();
}

/// The health a container record tells: its Health member (newer engines), else the words its
/// Status text ends in ("Up 5 seconds (healthy)", "(health: starting)", "(unhealthy)").
ContainerSight::Health health_of(const Json& record) {
  using Health = ContainerSight::Health;
  // The Health member's Status wins whenever it is a non-empty string; the Status text is only
  // scanned when there is none.
  std::string word =
      text_member(object_member(record, "Health") ? record["Health"] : Json(), "Status");
  const std::string status = text_member(record, "Status");
  // The checks run in this order so that a later match overrides an earlier one, with
  // "(unhealthy)" having the last word.
  if (word.empty()) {
    if (status.find("(health: starting)") != std::string::npos) word = "starting";
    if (status.find("(healthy)") != std::string::npos) word = "healthy";
    if (status.find("(unhealthy)") != std::string::npos) word = "unhealthy";
  }
  if (word == "starting") return Health::kStarting;
  if (word == "healthy") return Health::kHealthy;
  if (word == "unhealthy") return Health::kUnhealthy;
  return Health::kNone;
}

// The first of Names with every '/' removed, e.g. "/web-1" becomes "web-1"; otherwise the first 12
// characters of Id, or "" when Id is missing too.
std::string container_name(const Json& record) {
  auto names = record.find("Names");
  if (names == record.end() || !names->is_array() || names->empty() ||
      !names->front().is_string()) {
    return text_member(record, "Id").substr(0, 12);
  }
  std::string name = names->front().get<std::string>();
  name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
  return name;
}

/// True when the record's label |label| is absent or is |value|.
bool label_fits(const Json& labels_holder, const char* label, const std::string& value) {
  // A record without Labels, or without this label, is kept rather than dropped. A label that is
  // present but not a string reads as "", which fits only an empty |value|.
  const Json* labels = object_member(labels_holder, "Labels");
  if (labels == nullptr || !labels->contains(label)) return true;
  return text_member(*labels, label) == value;
}

std::string list_of(const std::vector<std::string>& parts) { return join(parts, ", "); }

// Truncates toward zero, so 1.9 s reads "1 s".
std::string seconds_text(std::chrono::system_clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

// Before the window's end anything passed through here stays kPending, whatever |at_end| is.
Judgement pending_or(bool last, Verdict at_end, std::string detail) {
  return {last ? at_end : Verdict::kPending, std::move(detail)};
}

Judgement judge_services(const StackSight& sight, bool last) {
  if (sight.services.empty())
    return pending_or(last, Verdict::kFailed, "no service of it is there");
  std::vector<std::string> short_of;
  for (const ServiceSight& service : sight.services) {
    const std::string& state = service.update_state;
    // A paused update or any "rollback_*" state fails at once, even before the window's end,
    // because it will not recover by waiting.
    if (state == "paused" || state.rfind("rollback_", 0) == 0) {
      std::string detail = service.name + ": update " + state;
      if (!service.update_message.empty()) detail += " (" + service.update_message + ")";
      return {Verdict::kFailed, detail};
    }
    if (state == "updating") {
      short_of.push_back(service.name + " updating");
    } else if (service.running_tasks && service.desired_tasks &&
               *service.running_tasks < *service.desired_tasks) {
      short_of.push_back(service.name + " " + std::to_string(*service.running_tasks) + "/" +
                         std::to_string(*service.desired_tasks) + " tasks running");
    }
  }
  if (!short_of.empty()) return pending_or(last, Verdict::kFailed, list_of(short_of));
  // For example, two settled services give "2 services running".
  return {Verdict::kDone, std::to_string(sight.services.size()) + " service" +
                              (sight.services.size() == 1 ? "" : "s") + " running"};
}

}  // namespace

std::vector<ContainerSight> read_container_sights(const Json& list, const std::string& stack) {
  std::vector<ContainerSight> sights;
  // A non-array answer yields no containers, which judge_running later treats as "no container of
  // it is there".
  if (!list.is_array()) return sights;
  for (const Json& record : list) {
    if (!record.is_object() || !label_fits(record, "com.docker.compose.project", stack)) continue;
    sights.push_back({text_member(record, "Id"), container_name(record),
                      text_member(record, "ImageID"), text_member(record, "State"),
                      health_of(record)});
  }
  // Sorting by name gives a stable order for the lines and for redeploy_changed.
  std::sort(sights.begin(), sights.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return sights;
}

std::vector<ServiceSight> read_service_sights(const Json& list, const std::string& stack) {
  std::vector<ServiceSight> sights;
  if (!list.is_array()) return sights;
  for (const Json& record : list) {
    const Json* spec = object_member(record, "Spec");
    if (spec == nullptr) continue;
    const Json* labels = object_member(*spec, "Labels");
    // Unlike label_fits for containers, a service is kept only when its namespace label is present
    // and equal to |stack|.
    if (labels == nullptr || text_member(*labels, "com.docker.stack.namespace") != stack) continue;
    ServiceSight sight;
    sight.id = text_member(record, "ID");
    sight.name = text_member(*spec, "Name");
    // A missing Version.Index reads as 0.
    sight.version = number_member(object_member(record, "Version"), "Index").value_or(0);
    const Json* update = object_member(record, "UpdateStatus");
    if (update != nullptr) {
      sight.update_state = text_member(*update, "State");
      sight.update_message = text_member(*update, "Message");
    }
    const Json* status = object_member(record, "ServiceStatus");
    sight.running_tasks = number_member(status, "RunningTasks");
    sight.desired_tasks = number_member(status, "DesiredTasks");
    sights.push_back(std::move(sight));
  }
  // The name order matters: redeploy_changed compares services position by position.
  std::sort(sights.begin(), sights.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return sights;
}

void read_record_sight(const Json& record, StackSight& sight) {
  sight.deploy = read_deploy_state(record);
  const Json* git = object_member(record, "GitConfig");
  // git_based is true only when GitConfig is an object; a null or missing GitConfig leaves
  // config_hash empty.
  sight.git_based = git != nullptr;
  sight.config_hash = git != nullptr ? text_member(*git, "ConfigHash") : "";
  // A missing or non-integer UpdateDate reads as 0.
  auto date = record.is_object() ? record.find("UpdateDate") : record.end();
  sight.update_date = record.is_object() && date != record.end() && date->is_number_integer()
                          ? date->get<long long>()
                          : 0;
}

Judgement judge_running(const StackSight& sight, RunningSince& since,
                        std::chrono::system_clock::time_point now, std::chrono::seconds grace,
                        bool last) {
  // The checks run in a fixed order: a failed look, a failed deploy (final even before the end), a
  // deploy still running, then services or containers.
  if (sight.problem) return pending_or(last, Verdict::kFailed, *sight.problem);
  if (sight.deploy && sight.deploy->phase == DeployPhase::kFailed) {
    return {Verdict::kFailed,
            "the deploy failed: " + (sight.deploy->message.empty() ? std::string("no message")
                                                                   : sight.deploy->message)};
  }
  if (sight.deploy && sight.deploy->phase == DeployPhase::kDeploying) {
    return pending_or(last, Verdict::kStillDeploying, "still deploying");
  }
  if (sight.swarm) return judge_services(sight, last);
  if (sight.containers.empty()) {
    return pending_or(last, Verdict::kFailed, "no container of it is there");
  }
  using Health = ContainerSight::Health;
  std::vector<std::string> not_running;
  std::vector<std::string> starting;
  std::size_t healthy = 0;
  // Containers come in name order, so the first unhealthy or dead one by name is the one reported,
  // and it fails at once.
  for (const ContainerSight& container : sight.containers) {
    if (container.health == Health::kUnhealthy) {
      return {Verdict::kFailed, container.name + " unhealthy"};
    }
    if (container.state == "dead") return {Verdict::kFailed, container.name + " dead"};
    if (container.state != "running") {
      // Erasing the entry restarts the grace when the container runs again, so one that restarts
      // is timed from its latest start.
      since.erase(container.id);
      not_running.push_back(
          container.name + " " +
          (container.state.empty() ? std::string("(no state)") : container.state));
      continue;
    }
    // emplace keeps an existing entry, so first_seen is the first look that saw it running.
    // Example with a 10 s grace: first seen at t, looked at again at t+4 gives "web running for 4
    // s".
    auto first_seen = since.emplace(container.id, now).first->second;
    if (container.health == Health::kStarting) {
      starting.push_back(container.name + " health: starting");
    } else if (container.health == Health::kHealthy) {
      ++healthy;
    } else if (now - first_seen < grace) {
      starting.push_back(container.name + " running for " + seconds_text(now - first_seen));
    }
  }
  // A stopped container outweighs any that are still starting, and fails only at the end.
  if (!not_running.empty()) return pending_or(last, Verdict::kFailed, list_of(not_running));
  if (!starting.empty()) {
    // Running without a health check for less than the grace is as good as up at the end.
    const bool health_unknown =
        std::any_of(sight.containers.begin(), sight.containers.end(),
                    [](const auto& c) { return c.health == Health::kStarting; });
    // At the end, a kStarting health check gives kUnknown. Entries that only await the grace fall
    // through to kDone.
    if (!last) return {Verdict::kPending, list_of(starting)};
    if (health_unknown) return {Verdict::kUnknown, list_of(starting)};
  }
  const std::size_t count = sight.containers.size();
  std::string detail = std::to_string(count) + " container" + (count == 1 ? "" : "s") + " running";
  // For example "3 containers running, 2 healthy"; containers within the grace count as running
  // but not as healthy.
  if (healthy > 0) detail += ", " + std::to_string(healthy) + " healthy";
  return {Verdict::kDone, detail};
}

Judgement judge_stopped(const StackSight& sight, bool last) {
  if (sight.problem) return pending_or(last, Verdict::kFailed, *sight.problem);
  // A failed deploy is not checked here: a stop is judged only by what is left.
  if (sight.deploy && sight.deploy->phase == DeployPhase::kDeploying) {
    return pending_or(last, Verdict::kStillDeploying, "still deploying");
  }
  std::vector<std::string> left;
  // Any service listed under the stack's namespace counts as left, whatever its task counts.
  for (const ServiceSight& service : sight.services) left.push_back(service.name);
  for (const ContainerSight& container : sight.containers) {
    const std::string& state = container.state;
    // Only these states count as left; exited, created and dead containers do not.
    if (state == "running" || state == "restarting" || state == "paused") {
      left.push_back(container.name + " " + state);
    }
  }
  if (!left.empty()) return pending_or(last, Verdict::kFailed, "still there: " + list_of(left));
  return {Verdict::kDone, "nothing of it runs"};
}

bool redeploy_changed(const StackSight& before, const StackSight& after) {
  // A new commit hash or update time counts as a change even while the containers are still the
  // old ones.
  if (after.config_hash != before.config_hash || after.update_date != before.update_date) {
    return true;
  }
  if (after.swarm) {
    if (after.services.size() != before.services.size()) return true;
    // Both lists are sorted by name, so a service that was replaced or updated shows a different
    // id or a higher version at the same position.
    for (std::size_t i = 0; i < after.services.size(); ++i) {
      if (after.services[i].id != before.services[i].id ||
          after.services[i].version != before.services[i].version) {
        return true;
      }
    }
    return false;
  }
  // Comparing (id, image) pairs as sets ignores order; a recreated container has a new id and a
  // repulled one a new image, and either makes the sets differ.
  std::set<std::pair<std::string, std::string>> old_ones;
  for (const ContainerSight& c : before.containers) old_ones.emplace(c.id, c.image_id);
  std::set<std::pair<std::string, std::string>> new_ones;
  for (const ContainerSight& c : after.containers) new_ones.emplace(c.id, c.image_id);
  return old_ones != new_ones;
}

Judgement judge_redeployed(const StackSight& before, const StackSight& after, RunningSince& since,
                           std::chrono::system_clock::time_point now, std::chrono::seconds grace,
                           bool last) {
  if (after.problem) return pending_or(last, Verdict::kFailed, *after.problem);
  // While the record says deploying or failed, judge_running reports that state before any change
  // is needed.
  if (after.deploy && after.deploy->phase != DeployPhase::kSettled) {
    return judge_running(after, since, now, grace, last);
  }
  if (!redeploy_changed(before, after)) {
    if (!last) return {Verdict::kPending, "nothing changed yet"};
    // This uses |before|'s record, as the stack was before the redeploy was asked for.
    if (!before.git_based) {
      return {Verdict::kUnchanged,
              "the stack is not deployed from a git repository, and its webhook redeploys only "
              "such a stack"};
    }
    std::string why = "no new commit in its repository";
    // The first 7 characters of the deployed commit hash, when one is known.
    if (!before.config_hash.empty()) why += " (it runs " + before.config_hash.substr(0, 7) + ")";
    return {Verdict::kUnchanged, why};
  }
  return judge_running(after, since, now, grace, last);
}

}  // namespace pctl
