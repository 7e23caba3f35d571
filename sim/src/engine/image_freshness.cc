/*
 * Decides whether a container runs the image its registry currently serves, giving "skipped",
 * "error", "updated" or "outdated". It inspects the container, then its image, to gather the local
 * digests and the references to check. It then asks the registry, through the engine's
 * distribution endpoint, for each reference's digest. The service check applies this to the
 * running containers of one Swarm service's tasks.
 */
#include "engine/image_freshness.h"

#include <algorithm>

#include "engine/docker_call.h"
#include "engine/image_reference.h"
#include "engine/workload_lists.h"

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

// Walks the members in |path|; a missing member, a non-object level or a non-string end gives "".
std::string json_string_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* level = &value;
  for (const char* member : path) {
    if (!level->is_object() || !level->contains(member)) return "";
    level = &(*level)[member];
  }
  return level->is_string() ? level->get<std::string>() : "";
}

// Non-string items are dropped; a missing or non-array member gives an empty list.
std::vector<std::string> json_strings_at(const Json& value, const char* member) {
  std::vector<std::string> strings;
  if (!value.is_object() || !value.contains(member) || !value[member].is_array()) return strings;
  for (const Json& item : value[member]) {
    if (item.is_string()) strings.push_back(item.get<std::string>());
  }
  return strings;
}

/// The registry's digest of |reference|'s tag, or "" with |error| set.
std::string registry_digest(const EngineClient& engine, const ImageReference& reference,
                            std::string& error) {
  // The tagged reference is put in the path without percent-encoding.
  DockerReply reply = docker_call(engine, "GET", "/distribution/" + reference.tagged() + "/json");
  if (!reply.ok()) {
    error = reply.error;
    return "";
  }
  std::string digest = json_string_at(reply.value, {"Descriptor", "digest"});
  if (digest.empty()) error = "the registry gave no digest for " + reference.tagged();
  return digest;
}

}  // namespace

FreshnessCheck container_image_freshness(const EngineClient& engine, const std::string& container) {
  DockerReply inspected =
      docker_call(engine, "GET", "/containers/" + percent_encoded(container) + "/json");
  // Portainer skips a container it cannot inspect.
  if (!inspected.ok()) return {"skipped", ""};
  const std::string image = json_string_at(inspected.value, {"Image"});
  // The id is taken from "sha256" on, for "sha256:<hex>" with or without a prefix; an id without
  // it is skipped.
  const std::size_t sha = image.find("sha256");
  if (sha == std::string::npos) return {"skipped", ""};
  const std::string image_id = image.substr(sha);

  std::vector<ImageReference> references;
  const std::string configured = json_string_at(inspected.value, {"Config", "Image"});
  // The configured reference comes first, then the image's tags, and the registry is asked in that
  // order.
  if (!configured.empty()) references.push_back(parse_image_reference(configured));

  DockerReply image_inspected = docker_call(engine, "GET", "/images/" + image_id + "/json");
  if (!image_inspected.ok()) return {"error", image_inspected.error};
  std::vector<std::string> digests;
  for (const std::string& repo_digest : json_strings_at(image_inspected.value, "RepoDigests")) {
    // Only repo digests that yield a digest are kept.
    if (std::string digest = repo_digest_of(repo_digest); !digest.empty()) {
      digests.push_back(digest);
    }
  }
  for (const std::string& tag : json_strings_at(image_inspected.value, "RepoTags")) {
    references.push_back(parse_image_reference(tag));
  }
  for (const ImageReference& reference : references) {
    const std::string& pinned = reference.digest;
    // A digest pinned in a reference counts as local even if the image does not list it, and goes
    // to the front.
    if (!pinned.empty() && std::find(digests.begin(), digests.end(), pinned) == digests.end()) {
      digests.insert(digests.begin(), pinned);
    }
  }
  // With no local digest there is nothing to compare, so the container is skipped.
  if (digests.empty()) return {"skipped", ""};

  for (const ImageReference& reference : references) {
    std::string error;
    const std::string remote = registry_digest(engine, reference, error);
    // The first registry failure ends the check as "error", even if a later reference would match.
    if (remote.empty()) return {"error", error};
    if (std::find(digests.begin(), digests.end(), remote) != digests.end()) {
      return {"updated", ""};
    }
  }
  // Every reference was answered and none matched a local digest.
  return {"outdated", ""};
}

ServiceTasksCheck service_tasks_freshness(const EngineClient& engine,
                                          const std::string& service_id) {
  ServiceTasksCheck check;
  auto containers =
      containers_labelled(engine, "com.docker.swarm.service.id", service_id, check.error);
  // On a failed listing, the error is already set in check.error and tasks stays empty.
  if (!containers) return check;
  std::vector<std::string> running;
  for (const ContainerSummary& container : *containers) {
    // Stopped tasks are not checked.
    if (container.state == "exited" || container.state == "stopped") continue;
    // A new task is replacing an old one until its container runs.
    if (container.state == "created") {
      check.preparing = true;
      return check;
    }
    running.push_back(container.id);
  }
  // No task container is running yet, so the service counts as preparing.
  if (running.empty()) {
    check.preparing = true;
    return check;
  }
  for (const std::string& id : running) {
    check.tasks.push_back(container_image_freshness(engine, id));
    const std::string& status = check.tasks.back().status;
    // Stops at the first task that is "outdated" or "processing"; |tasks| holds only the checks
    // made up to there.
    if (status == "outdated" || status == "processing") break;
  }
  return check;
}

}  // namespace pctl::sim
