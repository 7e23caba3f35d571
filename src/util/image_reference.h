#pragma once

#include <string>
#include <string_view>

namespace pctl {

/// An image reference as Docker reads it: "registry:5000/team/app:1.2@sha256:...".
struct ImageReference {
  /// The name without tag or digest, as written ("registry:5000/team/app", "nginx").
  std::string repository;
  /// The tag, "" when none is written.
  std::string tag;
  /// The pinned digest ("sha256:..."), "" when none.
  std::string digest;
};

/// |text| split into repository, tag and digest. The tag is what follows the last ':' after the
/// last '/' (so a registry's port is never a tag); the digest what follows '@'.
ImageReference parse_image_reference(std::string_view text);

/// The repository as Docker writes it in an image's RepoDigests: Docker Hub's "docker.io/",
/// "index.docker.io/" and its "library/" of official images left out ("docker.io/library/nginx"
/// is "nginx").
std::string familiar_repository(std::string_view repository);

/// True for an image id rather than a reference: "sha256:" and 64 hex digits, or the 64 digits
/// alone (a container whose image's tag has moved shows it so).
bool is_image_id_text(std::string_view text);

/// The digest of a RepoDigests entry "repo@sha256:..." when its repository is |repository|
/// (compared in familiar form); "" otherwise.
std::string repo_digest_of(std::string_view entry, std::string_view repository);

}  // namespace pctl
