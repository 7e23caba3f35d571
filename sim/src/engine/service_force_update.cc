/*
 * Force-updates a Swarm service through the engine API. It inspects the service, copies its Spec,
 * raises TaskTemplate.ForceUpdate, and with pull strips the image's pin. It then lets
 * resolve_image tag and pin the image against the registry before posting the update at the
 * inspected version. resolve_image edits the task template inside the copied Spec, so the posted
 * definition carries its changes, and any warning it returns is appended to the engine's Warnings.
 * A failure comes back as a null answer with the Go client's label for the failing step.
 */
#include "engine/service_force_update.h"

#include "engine/docker_call.h"
#include "engine/image_reference.h"

namespace pctl::sim {
namespace {

using Json = nlohmann::ordered_json;

/// Docker's Go client: the warning of a service update whose image digest could not be had.
std::string digest_warning(const std::string& image) {
  return "image " + image +
         " could not be accessed on a registry to record\nits digest. Each node will access " +
         image +
         " independently,\npossibly leading to different nodes running different\nversions of "
         "the image.\n";
}

/// What the Go client does to the task template before a service update with QueryRegistry:
/// tags an untagged image "latest", then pins the registry's digest of it and records the
/// image's platforms. Returns the warning when the registry cannot be asked.
std::string resolve_image(const EngineClient& engine, Json& task_template) {
  // Without a ContainerSpec object there is no image to resolve, and so no warning.
  if (!task_template.contains("ContainerSpec") || !task_template["ContainerSpec"].is_object()) {
    return "";
  }
  Json& container_spec = task_template["ContainerSpec"];
  std::string image = container_spec.value("Image", "");
  ImageReference reference = parse_image_reference(image);
  // Only a bare name gets a tag: "nginx" becomes "nginx:latest", while "nginx@sha256:..." stays
  // untagged and is queried as written.
  if (reference.digest.empty() && reference.tag.empty()) {
    image = reference.tagged();
    container_spec["Image"] = image;
  }
  // A refused call or a non-object answer leaves the descriptor null, which leads to the warning
  // below.
  DockerReply inspected = docker_call(engine, "GET", "/distribution/" + image + "/json");
  const Json descriptor = inspected.ok() && inspected.value.is_object()
                              ? inspected.value.value("Descriptor", Json())
                              : Json();
  // This returns before Placement is touched, so the image keeps whatever form it had by this
  // point.
  if (!descriptor.is_object() || !descriptor.contains("digest")) return digest_warning(image);
  // An already pinned reference is left alone; otherwise "nginx:latest" becomes "nginx:latest@"
  // followed by the registry's digest.
  if (reference.digest.empty()) {
    container_spec["Image"] = image + "@" + descriptor["digest"].get<std::string>();
  }
  // Reaching here means the descriptor check passed, so inspected.value is an object.
  const Json platforms = inspected.value.value("Platforms", Json::array());
  // An absent or empty platform list leaves Placement untouched; non-object entries are left out
  // of the list that is written.
  if (platforms.is_array() && !platforms.empty()) {
    Json chosen = Json::array();
    for (const Json& platform : platforms) {
      if (!platform.is_object()) continue;
      chosen.push_back(
          {{"Architecture", platform.value("architecture", "")}, {"OS", platform.value("os", "")}});
    }
    task_template["Placement"]["Platforms"] = chosen;
  }
  return "";
}

// A failure has a null answer and a nonempty step label, which is what sets it apart from success.
ForceUpdateOutcome force_update_failure(const char* step, std::string error) {
  return {nullptr, step, std::move(error)};
}

}  // namespace

ForceUpdateOutcome force_update_service(const EngineClient& engine, const std::string& service_id,
                                        bool pull) {
  constexpr const char* kLookup = "Error looking up service";
  // Docker's Go client refuses an empty id before asking the engine.
  if (service_id.empty()) return force_update_failure(kLookup, "Error: No such service: ");
  // insertDefaults asks the engine to fill in defaulted fields, so the Spec that is sent back is
  // complete.
  DockerReply inspected = docker_call(
      engine, "GET", "/services/" + percent_encoded(service_id) + "?insertDefaults=true");
  if (!inspected.ok()) return force_update_failure(kLookup, inspected.error);
  const Json& service = inspected.value;
  if (!service.is_object() || !service.contains("Spec") || !service.contains("Version")) {
    return force_update_failure(kLookup, "the engine's service answer has no Spec or Version");
  }
  // This is a copy, so the edits below leave the inspected answer intact, and that answer still
  // supplies ID and Version.
  Json definition = service["Spec"];
  if (!definition.is_object()) definition = Json::object();
  Json& task_template = definition["TaskTemplate"];
  if (!task_template.is_object()) task_template = Json::object();
  // A missing counter counts as 0, so the first force update sets it to 1.
  task_template["ForceUpdate"] = task_template.value("ForceUpdate", std::uint64_t{0}) + 1;
  if (pull && task_template.contains("ContainerSpec") &&
      task_template["ContainerSpec"].is_object()) {
    Json& container_spec = task_template["ContainerSpec"];
    const std::string image = container_spec.value("Image", "");
    // Cuts from the first "@sha": "app:1@sha256:ab" becomes "app:1", so resolve_image pins the
    // registry's current digest. Without "@sha", find gives npos and the whole image is kept.
    container_spec["Image"] = image.substr(0, image.find("@sha"));
  }
  const std::string warning = resolve_image(engine, task_template);

  // The update is sent at the index that was inspected; if Version has no Index, 0 is sent.
  const auto version = service["Version"].is_object()
                           ? service["Version"].value("Index", std::uint64_t{0})
                           : std::uint64_t{0};
  // The update targets the ID from the inspection answer, not the text the caller passed.
  DockerReply updated = docker_call(engine, "POST",
                                    "/services/" + percent_encoded(service.value("ID", "")) +
                                        "/update?version=" + std::to_string(version),
                                    definition.dump());
  if (!updated.ok()) return force_update_failure("Error force update service", updated.error);
  // The Go client decodes the answer into its ServiceUpdateResponse, which Portainer sends on.
  Json warnings = nullptr;
  if (updated.value.is_object() && updated.value.contains("Warnings") &&
      updated.value["Warnings"].is_array()) {
    warnings = updated.value["Warnings"];
  }
  if (!warning.empty()) {
    if (warnings.is_null()) warnings = Json::array();
    warnings.push_back(warning);
  }
  Json answer = {{"Warnings", warnings}};
  return {std::move(answer), "", ""};
}

}  // namespace pctl::sim
