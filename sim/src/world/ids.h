#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pctl::sim {

/// Deterministic identifiers: the same seed gives the same sequence, so a reset or a second run
/// with one fixture hands out the same container, service and secret ids.
class IdSource {
 public:
  explicit IdSource(std::uint64_t seed = 1) : state_(seed) {}

  /// 64 lowercase hex digits, like a Docker container or image id.
  std::string hex64();
  /// 25 characters of [a-z0-9], like a Swarm object id (service, task, node, secret, cluster).
  std::string swarm_id();
  /// A random-looking version-4 UUID in canonical lowercase form.
  std::string uuid();
  /// 40 hex digits, like a git commit hash.
  std::string hex40();

 private:
  std::uint64_t next();
  std::uint64_t state_;
};

}  // namespace pctl::sim

namespace pctl::sim {

/// |digits| hex digits derived from |seed| alone: the same text always gives the same digits
/// (image ids and digests, which depend on the image, not on the order of creation).
std::string stable_hex(const std::string& seed, std::size_t digits = 64);

}  // namespace pctl::sim
