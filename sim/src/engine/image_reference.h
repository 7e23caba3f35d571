#pragma once

#include <string>
#include <string_view>

namespace pctl::sim {

/// An image reference as a container or a service names it: "name[:tag][@digest]", where the
/// name may hold a registry with a port ("127.0.0.1:5000/test/app:latest").
struct ImageReference {
  std::string name;
  std::string tag;     // "" when none is given
  std::string digest;  // "sha256:..." when the reference pins one

  /// "name:tag", with Docker's default tag "latest" when none is given.
  std::string tagged() const;
};

ImageReference parse_image_reference(std::string_view text);

/// The digest of a RepoDigests entry ("name@sha256:..."), or "" when it holds none.
std::string repo_digest_of(std::string_view repo_digest);

}  // namespace pctl::sim
