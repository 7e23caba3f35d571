#include "engine/image_reference.h"

namespace pctl::sim {

std::string ImageReference::tagged() const { return name + ":" + (tag.empty() ? "latest" : tag); }

ImageReference parse_image_reference(std::string_view text) {
  ImageReference reference;
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    reference.digest = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  // A colon after the last slash starts the tag; one before it belongs to a registry's port.
  const std::size_t slash = text.rfind('/');
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    reference.tag = std::string(text.substr(colon + 1));
    text = text.substr(0, colon);
  }
  reference.name = std::string(text);
  return reference;
}

std::string repo_digest_of(std::string_view repo_digest) {
  const std::size_t at = repo_digest.find('@');
  return at == std::string_view::npos ? "" : std::string(repo_digest.substr(at + 1));
}

}  // namespace pctl::sim
