// Docker's service update (with rollback=previous) and the task list of a Swarm manager.
#include <set>

#include "docker_proxy/docker_call.h"
#include "go/json.h"
#include "server/reply.h"
#include "shapes/docker_json.h"
#include "world/docker_lookup.h"
#include "world/orchestrator.h"
#include "world/service_update.h"
#include "world/state.h"

namespace pctl::sim {
namespace {

/// The image and ForceUpdate a service update's body gives.
struct UpdateBody {
  // This is empty when the body has no TaskTemplate.ContainerSpec.Image.
  std::string image;
  // This stays unset unless TaskTemplate.ForceUpdate is a JSON integer.
  std::optional<int> force_update;
};

/// Docker's httputils.ReadJSON and the decode of a ServiceSpec; false after answering 400.
bool read_update_body(DockerCall& d, UpdateBody& body) {
  if (d.call.body.raw.empty()) {
    // Docker decodes the spec whatever the update, a rollback too.
    reply_docker_error(d.call.res, 400, "got EOF while reading request body");
    return false;
  }
  const std::string type = d.call.req.get_header_value("Content-Type");
  // This is a case-sensitive prefix test. "application/json; charset=utf-8" passes, but
  // "Application/JSON" is refused here, although create_secret's check accepts it.
  if (type.rfind("application/json", 0) != 0) {
    reply_docker_error(
        d.call.res, 400,
        "unsupported Content-Type header (" + type + "): must be 'application/json'");
    return false;
  }
  GoDecoded decoded = go_decode(d.call.body.raw);
  // Valid JSON that is not an object, such as [] or 3, is answered with "invalid JSON: not an
  // object".
  if (!decoded.ok() || !decoded.value.is_object()) {
    reply_docker_error(
        d.call.res, 400,
        "invalid JSON: " + (decoded.ok() ? std::string("not an object") : decoded.error));
    return false;
  }
  const Json& spec = decoded.value;
  // A missing or non-object TaskTemplate or ContainerSpec leaves the fields at their defaults
  // instead of failing. The image check happens later in update_service.
  const Json* task = spec.contains("TaskTemplate") ? &spec["TaskTemplate"] : nullptr;
  if (task != nullptr && task->is_object()) {
    if (task->contains("ContainerSpec") && (*task)["ContainerSpec"].is_object()) {
      body.image = (*task)["ContainerSpec"].value("Image", "");
    }
    if (task->contains("ForceUpdate") && (*task)["ForceUpdate"].is_number_integer()) {
      body.force_update = (*task)["ForceUpdate"].get<int>();
    }
  }
  return true;
}

/// A task filter's values, in Docker's current ({"k":{"v":true}}) or legacy ({"k":["v"]})
/// form; false for another shape.
bool filter_values(const Json& values, std::set<std::string>& out) {
  // In the object form only the keys count, so {"v":false} still adds "v", while a non-boolean
  // value fails. A null is accepted with no values; a string or a number fails.
  if (values.is_object()) {
    for (const auto& [item, flag] : values.items()) {
      if (!flag.is_boolean()) return false;
      out.insert(item);
    }
    return true;
  }
  if (!values.is_array()) return values.is_null();
  for (const Json& item : values) {
    if (!item.is_string()) return false;
    out.insert(item.get<std::string>());
  }
  return true;
}

}  // namespace

// The checks run in this order: swarm, body, version syntax, service lookup, rollback
// precondition, version match, then the change itself.
void update_service(DockerCall& d) {
  if (!swarm_available(d)) return;
  UpdateBody body;
  if (!read_update_body(d, body)) return;
  const std::string raw_version = d.call.query.value("version");
  std::uint64_t version = 0;
  // Only digits are allowed, and fewer than 20 of them, so stoull cannot overflow: 19 nines is
  // below 2^64. For example, "12" passes, while "", "-1" and "1e3" get 400.
  const bool digits = !raw_version.empty() &&
                      raw_version.find_first_not_of("0123456789") == std::string::npos &&
                      raw_version.size() < 20;
  if (!digits) {
    reply_docker_error(d.call.res, 400,
                       "invalid service version '" + raw_version +
                           "': strconv.ParseUint: parsing \"" + raw_version + "\": invalid syntax");
    return;
  }
  version = std::stoull(raw_version);
  Service* service = find_service(d.endpoint, d.params[0]);
  if (service == nullptr) {
    reply_docker_error(d.call.res, 404, "service " + d.params[0] + " not found");
    return;
  }
  const std::string rollback = d.call.query.value("rollback");
  if (rollback == "previous" && !service->previous_spec) {
    // Docker looks for the previous spec before it compares the version.
    reply_docker_error(d.call.res, 400,
                       "rpc error: code = FailedPrecondition desc = service " + service->id +
                           " does not have a previous spec");
    return;
  }
  // A stale version is refused. For example, a service at version 5 updated with ?version=4 gets
  // 500.
  if (version != service->version) {
    reply_docker_error(d.call.res, 500, "rpc error: code = Unknown desc = update out of sequence");
    return;
  }
  const std::int64_t now = unix_now();
  // A rollback ignores the body's image and ForceUpdate, although the body must still be valid.
  if (rollback == "previous") {
    std::string error;
    if (!roll_back_service(d.model, d.endpoint, *service, now, error)) {
      reply_docker_error(d.call.res, 400, error);
      return;
    }
  } else {
    if (body.image.empty()) {
      reply_docker_error(d.call.res, 400,
                         "rpc error: code = InvalidArgument desc = ContainerSpec: image reference "
                         "must be provided");
      return;
    }
    // The new spec starts from the current one. An image "nginx:1.27@sha256:abc" splits into
    // "nginx:1.27" and digest "sha256:abc". Without "@", the whole string is the image and
    // image_digest keeps what spec_of gave.
    ServiceSpec spec = spec_of(*service);
    const std::size_t at = body.image.find('@');
    spec.image = body.image.substr(0, at);
    if (at != std::string::npos) spec.image_digest = body.image.substr(at + 1);
    // An absent ForceUpdate counts as 0, so leaving it out after a forced update is itself a
    // change.
    spec.force_update = body.force_update.value_or(0);
    // The behaviour changes only when the image or ForceUpdate differs. It becomes after_update,
    // or a default Behaviour when that is unset; otherwise spec_of's behaviour is kept.
    if (spec.image != service->image || spec.force_update != service->force_update) {
      spec.behaviour = service->after_update.value_or(Behaviour{});
    }
    update_service_spec(d.model, d.endpoint, *service, spec, now);
  }
  reply_json(d.call.res, 200, {{"Warnings", nullptr}}, false);
}

// The filters must be a JSON object with only the seven accepted keys. Only service, desired-state
// and id change the answer; the other accepted keys are parsed and then not used.
void list_tasks(DockerCall& d) {
  if (!swarm_available(d)) return;
  std::map<std::string, std::set<std::string>> filters;
  const std::string text = d.call.query.value("filters");
  if (!text.empty()) {
    GoDecoded decoded = go_decode(text);
    if (!decoded.ok() || !decoded.value.is_object()) {
      reply_docker_error(d.call.res, 400, "invalid filter");
      return;
    }
    static const std::set<std::string> kAccepted = {"id",   "name",          "label",     "service",
                                                    "node", "desired-state", "up-to-date"};
    for (const auto& [key, values] : decoded.value.items()) {
      if (!kAccepted.count(key)) {
        reply_docker_error(d.call.res, 400, "invalid filter '" + key + "'");
        return;
      }
      if (!filter_values(values, filters[key])) {
        reply_docker_error(d.call.res, 400, "invalid filter");
        return;
      }
    }
  }
  // Filter values are resolved through find_service to service ids, and unknown ones drop out. If
  // every wanted service is unknown, the set stays empty while the filter does not, so no task is
  // listed.
  std::set<std::string> services;
  for (const std::string& wanted : filters["service"]) {
    if (const Service* s = find_service(d.endpoint, wanted)) services.insert(s->id);
  }
  Json list = Json::array();
  const auto& containers = d.endpoint.containers;
  // Containers are walked from the back of the list. Each one's newest flag comes from the
  // containers after it in the list.
  for (auto c = containers.rbegin(); c != containers.rend(); ++c) {
    const std::string service_id = task_service_id(*c);
    if (service_id.empty()) continue;
    if (!filters["service"].empty() && !services.count(service_id)) continue;
    const Service* service = find_service(d.endpoint, service_id);
    if (service == nullptr) continue;
    // The newest task of a slot is the one Swarm wants running.
    const bool newest = std::none_of(containers.rbegin(), c, [&](const Container& other) {
      return other.task_slot == c->task_slot && task_service_id(other) == service_id;
    });
    const auto& states = filters["desired-state"];
    if (!states.empty() && !states.count(newest ? "running" : "shutdown")) continue;
    Json task = task_json(*c, *service, newest, c->task_service_version);
    const auto& ids = filters["id"];
    // The id filter is matched exactly against the ID task_json produced.
    if (!ids.empty() && !ids.count(task["ID"].get<std::string>())) continue;
    list.push_back(std::move(task));
  }
  reply_json(d.call.res, 200, list, false);
}

}  // namespace pctl::sim
