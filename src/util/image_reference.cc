/*
 * Splits Docker image references and brings Docker Hub repository names to one form, so that
 * RepoDigests entries can be matched against a reference's repository.
 */
#include "util/image_reference.h"

#include <algorithm>

namespace pctl {
namespace {

bool is_hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

ImageReference parse_image_reference(std::string_view text) {
  ImageReference reference;
  // The digest is split off first, so the colon inside "sha256:" is never read as a tag.
  if (std::size_t at = text.find('@'); at != std::string_view::npos) {
    reference.digest = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const std::size_t slash = text.rfind('/');
  const std::size_t colon = text.rfind(':');
  // In "registry:5000/team/app" the last colon comes before the last slash, so there is no tag.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    reference.tag = std::string(text.substr(colon + 1));
    text = text.substr(0, colon);
  }
  reference.repository = std::string(text);
  return reference;
}

std::string familiar_repository(std::string_view repository) {
  for (std::string_view hub : {"docker.io/", "index.docker.io/", "registry-1.docker.io/"}) {
    if (repository.starts_with(hub)) {
      repository.remove_prefix(hub.size());
      // The 8 skips "library/", and only for a single-level name: "docker.io/library/nginx"
      // becomes "nginx", while "docker.io/library/a/b" stays "library/a/b".
      if (repository.starts_with("library/") && repository.find('/', 8) == std::string_view::npos) {
        repository.remove_prefix(8);
      }
      break;
    }
  }
  return std::string(repository);
}

bool is_image_id_text(std::string_view text) {
  // Strips the 7 characters of "sha256:" before checking for 64 lowercase hex digits.
  if (text.starts_with("sha256:")) text.remove_prefix(7);
  return is_hex64(text);
}

std::string repo_digest_of(std::string_view entry, std::string_view repository) {
  const std::size_t at = entry.find('@');
  if (at == std::string_view::npos) return "";
  if (familiar_repository(entry.substr(0, at)) != familiar_repository(repository)) return "";
  return std::string(entry.substr(at + 1));
}

}  // namespace pctl
