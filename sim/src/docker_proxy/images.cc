// Docker's image inspect and tag, on the modelled images of a host.
#include "world/images.h"

#include <algorithm>

#include "docker_proxy/docker_call.h"
#include "server/reply.h"
#include "util/text.h"
#include "world/image_digests.h"

namespace pctl::sim {
namespace {

// Answers the 404 itself; only tag_image_route uses it, because inspect_image sends its own
// wording.
std::optional<LocalImage> image_or_404(DockerCall& d) {
  std::optional<LocalImage> image = find_image(d.endpoint, d.params[0]);
  if (!image) reply_docker_error(d.call.res, 404, "No such image: " + d.params[0]);
  return image;
}

}  // namespace

// find_local_image is tried when find_image finds nothing. RepoTags lists every reference in
// image_tags that points at this image's id.
void inspect_image(DockerCall& d) {
  std::optional<LocalImage> image = find_image(d.endpoint, d.params[0]);
  if (!image) image = find_local_image(d.endpoint, d.params[0]);
  if (!image) {
    // Docker 20.10's words (newer engines say only the second half).
    reply_docker_error(d.call.res, 404,
                       "no such image: " + d.params[0] + ": No such image: " + d.params[0]);
    return;
  }
  Json tags = Json::array();
  for (const auto& [reference, tagged] : d.endpoint.image_tags) {
    if (tagged.id == image->id) tags.push_back(reference);
  }
  const std::string own = normalized_reference(image->reference);
  // If the image's own normalized reference is a key in image_tags but did not turn up above, it
  // now points at another image. The own reference is then left out. It is added only when no tag
  // points at the image and the reference is not empty.
  const bool moved = d.endpoint.image_tags.count(own) > 0;
  if (tags.empty() && !moved && !image->reference.empty()) tags.push_back(own);
  reply_json(d.call.res, 200,
             {{"Id", image->id},
              {"RepoTags", tags},
              {"RepoDigests", repo_digests(*image)},
              {"Parent", ""},
              {"Created", "2024-10-20T10:00:00.000000000Z"},
              {"Size", 52428800},
              {"Architecture", "amd64"},
              {"Os", "linux"},
              {"Config", {{"Cmd", Json::array({"/bin/sh"})}, {"Labels", nullptr}}}},
             false);
}

// A missing or empty tag means "latest", so repo=myapp with no tag gives "myapp:latest". The
// checks run in order: unparsable reference (500), uppercase repository (400), unknown image
// (404).
void tag_image_route(DockerCall& d) {
  const std::string repo = d.call.query.value("repo");
  const std::string tag = d.call.query.has("tag") && !d.call.query.value("tag").empty()
                              ? d.call.query.value("tag")
                              : "latest";
  if (repo.empty() || repo.find_first_of(" \t@") != std::string::npos ||
      tag.find_first_of(" \t/:@") != std::string::npos) {
    // The engine answers a reference it cannot parse with 500.
    reply_docker_error(d.call.res, 500, "invalid reference format");
    return;
  }
  if (to_lower(repo) != repo) {
    reply_docker_error(
        d.call.res, 400,
        "invalid reference format: repository name (" + repo + ") must be lowercase");
    return;
  }
  const std::optional<LocalImage> image = image_or_404(d);
  if (!image) return;
  tag_image(d.endpoint, *image, repo + ":" + tag);
  reply_empty(d.call.res, 201);
}

}  // namespace pctl::sim
