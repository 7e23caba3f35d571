/*
 * Models a host's image store over four endpoint collections: tags map normalized references to
 * images, containers carry the image they run, kept images outlive their containers, and a pruned
 * set hides ids. images_on merges the first three. find_image resolves a name through tags, then
 * containers, then ids. The prune functions add to the pruned set and drop tags and kept entries
 * but never touch containers.
 */
#include "world/images.h"

#include <algorithm>

namespace pctl::sim {
namespace {

/// Every image on the host: tags first, then the containers' and the kept ones.
std::vector<LocalImage> images_on(const Endpoint& endpoint) {
  std::vector<LocalImage> images;
  auto add = [&](const LocalImage& image) {
    // Images are deduplicated by id, so the first source keeps its reference and status; pruned or
    // empty ids are left out.
    if (image.id.empty() || endpoint.pruned_images.count(image.id)) return;
    const bool known = std::any_of(images.begin(), images.end(),
                                   [&](const LocalImage& i) { return i.id == image.id; });
    if (!known) images.push_back(image);
  };
  for (const auto& [reference, image] : endpoint.image_tags) add(image);
  for (const Container& c : endpoint.containers) add({c.image_id, c.image_status, c.image});
  for (const auto& [id, image] : endpoint.kept_images) add(image);
  return images;
}

std::string without_algorithm(const std::string& id) {
  return id.rfind("sha256:", 0) == 0 ? id.substr(7) : id;
}

}  // namespace

std::string normalized_reference(const std::string& reference) {
  // Example: "localhost:5000/app" gets ":latest" because only the part after the last slash is
  // checked for a tag; a digest reference stays unchanged.
  if (reference.find('@') != std::string::npos) return reference;
  const std::size_t slash = reference.rfind('/');
  const std::string last = slash == std::string::npos ? reference : reference.substr(slash + 1);
  return last.find(':') == std::string::npos ? reference + ":latest" : reference;
}

const LocalImage* tagged_image(const Endpoint& endpoint, const std::string& reference) {
  auto found = endpoint.image_tags.find(normalized_reference(reference));
  if (found == endpoint.image_tags.end() || endpoint.pruned_images.count(found->second.id)) {
    return nullptr;
  }
  return &found->second;
}

std::optional<LocalImage> find_image(const Endpoint& endpoint, const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (const LocalImage* tagged = tagged_image(endpoint, name)) return *tagged;
  const std::vector<LocalImage> images = images_on(endpoint);
  // A reference no pull or tag set: the image its newest container runs.
  const std::string reference = normalized_reference(name);
  // Walks from the back, so the container added last wins when several run the same reference.
  for (auto c = endpoint.containers.rbegin(); c != endpoint.containers.rend(); ++c) {
    if (normalized_reference(c->image) == reference && !endpoint.pruned_images.count(c->image_id)) {
      return LocalImage{c->image_id, c->image_status, c->image};
    }
  }
  const std::string hex = without_algorithm(name);
  // A name written with "sha256:" must match a full id; without it a unique prefix also works.
  const bool full_id = name.rfind("sha256:", 0) == 0;
  std::optional<LocalImage> match;
  for (const LocalImage& image : images) {
    const std::string id = without_algorithm(image.id);
    if (id == hex) return image;
    if (!full_id && id.rfind(hex, 0) == 0) {
      if (match) return std::nullopt;  // an ambiguous prefix finds nothing
      match = image;
    }
  }
  return match;
}

void tag_image(Endpoint& endpoint, const LocalImage& image, const std::string& reference) {
  const std::string tag = normalized_reference(reference);
  // The entry keeps the reference as written, while its key is normalized.
  endpoint.image_tags[tag] = {image.id, image.status, reference};
  // New containers of that reference start from this image too.
  endpoint.local_images[reference] = image.status;
  // The normalized key is recorded as well, so "app" and "app:latest" both find the image.
  if (tag != reference) endpoint.local_images[tag] = image.status;
}

void keep_image(Endpoint& endpoint, const Container& container) {
  // try_emplace keeps the first entry for an id, so keeping the same image again changes nothing.
  endpoint.kept_images.try_emplace(
      container.image_id, LocalImage{container.image_id, container.image_status, container.image});
}

bool prune_image(Endpoint& endpoint, const std::string& id, std::string& error) {
  const std::optional<LocalImage> image = find_image(endpoint, id);
  if (!image) {
    error = "No such image: " + id;
    return false;
  }
  for (const Container& c : endpoint.containers) {
    if (c.image_id == image->id) {
      // The message quotes both ids shortened to 12 digits, the image's without its "sha256:"
      // prefix.
      error = "conflict: unable to delete " + without_algorithm(image->id).substr(0, 12) +
              " - image is being used by container " + c.id.substr(0, 12);
      return false;
    }
  }
  endpoint.pruned_images.insert(image->id);
  endpoint.kept_images.erase(image->id);
  // Every tag that points at the image goes, not only the name it was found by.
  std::erase_if(endpoint.image_tags, [&](const auto& tag) { return tag.second.id == image->id; });
  return true;
}

std::vector<std::string> prune_dangling_images(Endpoint& endpoint) {
  std::vector<std::string> pruned;
  for (const LocalImage& image : images_on(endpoint)) {
    const bool used = std::any_of(endpoint.containers.begin(), endpoint.containers.end(),
                                  [&](const Container& c) { return c.image_id == image.id; });
    const bool tagged = std::any_of(endpoint.image_tags.begin(), endpoint.image_tags.end(),
                                    [&](const auto& tag) { return tag.second.id == image.id; });
    // Images used by a container or still tagged stay; images_on has already left out those pruned
    // before.
    if (used || tagged) continue;
    endpoint.pruned_images.insert(image.id);
    endpoint.kept_images.erase(image.id);
    pruned.push_back(image.id);
  }
  return pruned;
}

}  // namespace pctl::sim
