#pragma once

#include <optional>
#include <string>
#include <vector>

#include "world/model.h"

namespace pctl::sim {

// The images on a host, as far as tags, rollbacks and prunes need them: an image is on the
// host while a container runs it, a pull or a tag names it, or it stayed behind after its
// container went; a pruned image is gone. Callers hold the state lock.

/// "repo:tag" with Docker's default tag ("nginx" -> "nginx:latest"); a digest reference stays.
std::string normalized_reference(const std::string& reference);

/// The image a pull or a tag last gave |reference| on the host, or nullptr.
const LocalImage* tagged_image(const Endpoint& endpoint, const std::string& reference);

/// The image |name| names on the host, as Docker finds one: a reference, a full id (with or
/// without "sha256:") or an id prefix that fits one image only; nullopt when none (or pruned).
std::optional<LocalImage> find_image(const Endpoint& endpoint, const std::string& name);

/// Docker's image tag: |reference| ("repo:tag") names |image| from now on.
void tag_image(Endpoint& endpoint, const LocalImage& image, const std::string& reference);

/// Records that the image of |container| stays on the host once the container goes.
void keep_image(Endpoint& endpoint, const Container& container);

/// Removes the image |id| from the host with its tags. False with |error| for an image a
/// container uses or one the host does not have.
bool prune_image(Endpoint& endpoint, const std::string& id, std::string& error);

/// docker image prune: removes the images no container uses and no tag names; their ids.
std::vector<std::string> prune_dangling_images(Endpoint& endpoint);

}  // namespace pctl::sim
