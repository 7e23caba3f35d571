/*
 * Lists the containers or Swarm services that carry one label, through the engine's list
 * endpoints. Both share labelled_list, which turns a refused call or a non-array answer into
 * nullopt with the reason in |error|. Each then keeps only object records and reads string members
 * from them.
 */
#include "engine/workload_lists.h"

#include "engine/docker_call.h"

namespace pctl::sim {
namespace {

// An absent or non-string member gives "", so a malformed record still yields an entry with an
// empty field.
std::string json_string_member(const nlohmann::ordered_json& record, const char* name) {
  auto found = record.find(name);
  return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

/// The records of a list answer, or nullopt with |error| set.
std::optional<nlohmann::ordered_json> labelled_list(const EngineClient& engine,
                                                    const std::string& target, std::string& error) {
  // docker_call's failure text is passed on unchanged as |error|.
  DockerReply reply = docker_call(engine, "GET", target);
  if (!reply.ok()) {
    error = reply.error;
    return std::nullopt;
  }
  if (!reply.value.is_array()) {
    error = "the engine's answer to " + target + " is not a list";
    return std::nullopt;
  }
  return std::move(reply.value);
}

}  // namespace

std::optional<std::vector<ContainerSummary>> containers_labelled(const EngineClient& engine,
                                                                 std::string_view key,
                                                                 std::string_view value,
                                                                 std::string& error) {
  // all=1 brings stopped and created containers into the list as well.
  auto records =
      labelled_list(engine, "/containers/json?all=1&filters=" + label_filter(key, value), error);
  if (!records) return std::nullopt;
  std::vector<ContainerSummary> containers;
  for (const auto& record : *records) {
    // Non-object records are skipped, so the result can hold fewer entries than the engine's
    // answer.
    if (!record.is_object()) continue;
    containers.push_back({json_string_member(record, "Id"), json_string_member(record, "State")});
  }
  return containers;
}

std::optional<std::vector<std::string>> services_labelled(const EngineClient& engine,
                                                          std::string_view key,
                                                          std::string_view value,
                                                          std::string& error) {
  auto records = labelled_list(engine, "/services?filters=" + label_filter(key, value), error);
  if (!records) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& record : *records) {
    // A service record without a string ID still adds an empty id.
    if (record.is_object()) ids.push_back(json_string_member(record, "ID"));
  }
  return ids;
}

}  // namespace pctl::sim
