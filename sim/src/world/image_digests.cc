/*
 * Derives image digests from the reference and its status through stable_hex, so the same pair
 * always gives the same digest. Helpers split references into repository, tag and pinned digest,
 * and find_local_image searches a host's containers before the images that pulls left there.
 */
#include "world/image_digests.h"

#include "world/deploy.h"
#include "world/ids.h"

namespace pctl::sim {
namespace {

/// The tag's position in |reference| (after the last ':' that follows the last '/'), or npos.
std::size_t tag_colon(std::string_view reference) {
  const std::size_t slash = reference.rfind('/');
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return colon;
  // Example: "registry:5000/app" has its only colon before the last slash, so it has no tag;
  // "app:1.2" has its tag colon at 3.
  if (slash != std::string_view::npos && colon < slash) return std::string_view::npos;
  return colon;
}

std::string_view without_digest(std::string_view reference) {
  return reference.substr(0, reference.find('@'));
}

}  // namespace

std::string repository_of(std::string_view reference) {
  std::string_view name = without_digest(reference);
  return std::string(name.substr(0, tag_colon(name)));
}

std::string canonical_reference(std::string_view reference) {
  std::string_view name = without_digest(reference);
  return tag_colon(name) == std::string_view::npos ? std::string(name) + ":latest"
                                                   : std::string(name);
}

std::string digest_for(const std::string& image, ImageStatus status) {
  // Every status except outdated shares the registry's digest; for example, skipped and error both
  // hash as "updated".
  const ImageStatus pulled = status == ImageStatus::kOutdated ? status : ImageStatus::kUpdated;
  return "sha256:" + stable_hex("digest:" + canonical_reference(image) + ":" +
                                std::string(image_status_name(pulled)));
}

std::string registry_digest(std::string_view reference) {
  return digest_for(std::string(reference), ImageStatus::kUpdated);
}

ImageStatus reference_status(const Model& model, std::string_view reference) {
  auto exact = model.images.find(std::string(reference));
  // An exact key wins; otherwise "nginx" matches a table entry "nginx:latest" through the
  // canonical form, taking the first such entry in the table's order.
  if (exact != model.images.end()) return exact->second;
  const std::string canonical = canonical_reference(reference);
  for (const auto& [image, status] : model.images) {
    if (canonical_reference(image) == canonical) return status;
  }
  return ImageStatus::kUpdated;
}

std::optional<LocalImage> find_local_image(const Endpoint& endpoint, std::string_view id_or_name) {
  std::string id(id_or_name);
  // An id needs at least four lowercase hex digits after the prefix, so "abcd" counts as one while
  // "web" is only a name.
  if (!id.starts_with("sha256:")) id = "sha256:" + id;
  // An id, or a prefix of one of at least a few digits, as Docker takes it.
  const bool id_like =
      id.size() >= 7 + 4 && id.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
  for (const Container& c : endpoint.containers) {
    // Containers are searched first, and their images are not checked against the pruned set.
    if ((id_like && c.image_id.starts_with(id)) || c.image == id_or_name) {
      return LocalImage{c.image_id, c.image_status, c.image};
    }
  }
  for (const auto& [reference, status] : endpoint.local_images) {
    const std::string local_id = image_id_for(reference, status);
    if ((id_like && local_id.starts_with(id)) || reference == id_or_name) {
      // A pruned image is skipped but the scan goes on, so a later entry can still match.
      if (endpoint.pruned_images.count(local_id)) continue;
      return LocalImage{local_id, status, reference};
    }
  }
  return std::nullopt;
}

std::vector<std::string> repo_digests(const LocalImage& image) {
  if (image.status == ImageStatus::kSkipped) return {};
  const std::size_t at = image.reference.find('@');
  // An image started by its digest was pulled by that digest.
  if (at != std::string::npos) {
    // For example, "app:1@sha256:x" gives "app@sha256:x", keeping the pinned digest as written.
    return {repository_of(image.reference) + image.reference.substr(at)};
  }
  return {repository_of(image.reference) + "@" + digest_for(image.reference, image.status)};
}

}  // namespace pctl::sim
