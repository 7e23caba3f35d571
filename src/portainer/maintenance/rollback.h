#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portainer/client/id.h"
#include "portainer/client/json.h"

namespace pctl {

class PortainerApi;

// Putting back what failed its watch (--rollback): a container's previous image tagged back to
// the container's reference (Docker's image tag route through Portainer's proxy), then the
// container recreated without a pull; a service rolled back by Docker to its previous spec.

/// The repository and tag of an image reference, as Docker's tag route takes them.
struct ImageTag {
  std::string repo;
  std::string tag;
};

/// "reg:5000/test/app:v2" is {"reg:5000/test/app", "v2"}; no tag is "latest"; a digest
/// ("app@sha256:...", "app:v2@sha256:...") is dropped, as a tag cannot name one. nullopt for an
/// empty reference or an image id ("sha256:...").
std::optional<ImageTag> split_reference(std::string_view reference);

/// How a tag back ended.
enum class TagBackEnd { kDone, kImageGone, kNotAllowed, kFailed };

struct TagBack {
  TagBackEnd end = TagBackEnd::kDone;
  /// Why not, for a line (empty when done).
  std::string reason;
};

/// Tags image |image_id| of |endpoint| as |reference|:
/// POST /endpoints/{endpoint}/docker/images/{id}/tag?repo=...&tag=... (Docker answers 201).
/// 404 is an image that is gone (pruned); 403 a user whose role lacks the route.
TagBack tag_image(const PortainerApi& api, Id endpoint, const std::string& image_id,
                  const std::string& reference);

/// Asks Docker to roll service |service_id| of |endpoint| back to its previous spec:
/// POST /endpoints/{endpoint}/docker/services/{id}/update?version={version}&rollback=previous
/// with |spec| (its current spec, which Docker ignores for a rollback). nullopt when accepted,
/// else why not.
std::optional<std::string> roll_back_service(const PortainerApi& api, Id endpoint,
                                             const std::string& service_id, long version,
                                             const Json& spec);

/// The short form of an image id for a line: "sha256:" and its first 12 digits.
std::string short_image_id(std::string_view image_id);

}  // namespace pctl
