#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/model.h"

namespace pctl::sim {

// The digests of the modelled images: what a registry serves for a reference and what a host's
// image was pulled by, derived from the image statuses of the fixture, so that the engine's
// image inspect and distribution answers agree with the Business image-status route. An image
// that is "updated" was pulled by the registry's digest; "outdated" by an older one; "skipped"
// was built on the host and has no repo digest. Callers hold the state lock.

/// "repo:tag" of |reference| (tag "latest" when none is written), without a pinned digest.
std::string canonical_reference(std::string_view reference);

/// The repository of |reference|: no tag, no digest.
std::string repository_of(std::string_view reference);

/// "sha256:..." of |image| as a host holds it with |status| (a service's pinned digest): the
/// registry's digest unless the status is outdated.
std::string digest_for(const std::string& image, ImageStatus status);

/// The registry's digest of |reference|.
std::string registry_digest(std::string_view reference);

/// The status of |reference| against its registry: the fixture's image table (by the reference
/// as written or in canonical form), else updated.
ImageStatus reference_status(const Model& model, std::string_view reference);

/// The image of |endpoint| that |id_or_name| names: by its id (with or without "sha256:", or a
/// unique prefix) or by a reference a container was started from or a pull left.
std::optional<LocalImage> find_local_image(const Endpoint& endpoint, std::string_view id_or_name);

/// The RepoDigests of |image|: none for one built locally (skipped), else "repo@digest".
std::vector<std::string> repo_digests(const LocalImage& image);

}  // namespace pctl::sim
