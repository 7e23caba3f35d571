#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace pctl::sim {

struct BodyPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

/// A request body as it came over the wire: the raw bytes, or for a multipart form its parts in
/// wire order (cpp-httplib's own form map is sorted by part name, which hides the order).
struct RequestBody {
  std::string raw;
  bool multipart = false;
  std::vector<BodyPart> parts;

  /// The first part with this exact (case-sensitive) name, or nullptr.
  const BodyPart* part(std::string_view name) const;
};

/// Reads the body through a content reader (multipart forms part by part).
RequestBody read_body(const httplib::Request& request, const httplib::ContentReader& reader);

/// The body of a request that cpp-httplib has already read (requests without a body, and those
/// that reached a plain handler).
RequestBody body_of(const httplib::Request& request);

}  // namespace pctl::sim
