/*
 * Asks Docker, through Portainer's proxy, to undo an update: split_reference turns a reference
 * into the repo and tag that Docker's tag route takes, tag_image puts that tag back on a kept
 * image id, and roll_back_service asks for a service's rollback to its previous spec. Both
 * requests use a 30-second timeout, turn a transport failure into a reason string instead of
 * letting it escape, and read Portainer's refusals with answer_reason.
 */
#include "portainer/maintenance/rollback.h"

#include "portainer/api.h"
#include "portainer/client/refusal.h"
#include "util/text.h"

namespace pctl {
namespace {

/// How long a tag or a rollback request may keep Portainer waiting.
constexpr int kRollbackRequestTimeout = 30;

}  // namespace

// Anything from '@' on is dropped first. A colon names a tag only after the last slash, so a
// registry port is not taken for one: "reg:5000/app" is {"reg:5000/app", "latest"}; "app:" with an
// empty tag gives nullopt.
std::optional<ImageTag> split_reference(std::string_view reference) {
  std::string_view name = reference.substr(0, reference.find('@'));
  if (name.empty() || name.starts_with("sha256:")) return std::nullopt;
  const std::size_t slash = name.rfind('/');
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    if (colon + 1 == name.size()) return std::nullopt;
    return ImageTag{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
  }
  return ImageTag{std::string(name), "latest"};
}

TagBack tag_image(const PortainerApi& api, Id endpoint, const std::string& image_id,
                  const std::string& reference) {
  const std::optional<ImageTag> tag = split_reference(reference);
  if (!tag) {
    return {TagBackEnd::kFailed, "the container's image reference \"" + printable_text(reference) +
                                     "\" names no tag to put back"};
  }
  // An image id ("sha256:" and hex digits) goes into the path as it is: ':' may stand in a path
  // segment, and a proxy that refuses encoded separators never meets one.
  const bool plain_id = image_id.starts_with("sha256:") &&
                        image_id.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
  // An id that is not "sha256:" followed only by lowercase hex is percent-encoded; repo and tag
  // are always encoded, as query values.
  const std::string path = "/endpoints/" + std::to_string(endpoint) + "/docker/images/" +
                           (plain_id ? image_id : percent_encode(image_id)) +
                           "/tag?repo=" + percent_encode(tag->repo) +
                           "&tag=" + percent_encode(tag->tag);
  HttpResponse answer;
  // A transport failure becomes a kFailed reason rather than an exception, so the caller can still
  // print a rollback line.
  try {
    answer = api._api_send_json("POST", path, Json::object(), kRollbackRequestTimeout);
  } catch (const TransportError& e) {
    return {TagBackEnd::kFailed, "the image could not be tagged: " + printable_text(e.what())};
  }
  // Any status below 400 is success (Docker answers 201); the default TagBack is kDone with an
  // empty reason.
  if (answer.status < 400) return {};
  if (answer.status == 404) {
    return {TagBackEnd::kImageGone, "the previous image is gone (pruned): no rollback possible"};
  }
  if (answer.status == 403) {
    return {TagBackEnd::kNotAllowed,
            "Portainer refused to tag the previous image (" + answer_reason(answer) +
                "): the rollback needs the Docker image tag route (POST /images/{id}/tag) "
                "through Portainer's proxy, which this API key's user may not use"};
  }
  return {TagBackEnd::kFailed, "the previous image could not be tagged: " + answer_reason(answer)};
}

// The version is the service's Version.Index as last read, which Docker checks against the current
// one before accepting an update; refusal_reason gives nullopt below 400 and a reason from 400 up.
std::optional<std::string> roll_back_service(const PortainerApi& api, Id endpoint,
                                             const std::string& service_id, long version,
                                             const Json& spec) {
  const std::string path = "/endpoints/" + std::to_string(endpoint) + "/docker/services/" +
                           percent_encode(service_id) +
                           "/update?version=" + std::to_string(version) + "&rollback=previous";
  try {
    return refusal_reason(api._api_send_json("POST", path, spec, kRollbackRequestTimeout));
  } catch (const TransportError& e) {
    return printable_text(e.what());
  }
}

// Example: "sha256:0123456789abcdef..." and "0123456789abcdef..." both give "sha256:0123456789ab";
// an id with fewer than 12 digits is kept whole.
std::string short_image_id(std::string_view image_id) {
  std::string_view digits = image_id;
  if (digits.starts_with("sha256:")) digits.remove_prefix(7);
  return "sha256:" + printable_text(digits.substr(0, 12));
}

}  // namespace pctl
