/*
 * Captures a request body in wire order, either by streaming it through a content reader or by
 * copying what cpp-httplib already parsed; part() returns the first part with a given name.
 */
#include "server/request_body.h"

namespace pctl::sim {

const BodyPart* RequestBody::part(std::string_view name) const {
  for (const BodyPart& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

RequestBody read_body(const httplib::Request& request, const httplib::ContentReader& reader) {
  RequestBody body;
  if (request.is_multipart_form_data()) {
    body.multipart = true;
    reader(
        [&](const httplib::MultipartFormData& header) {
          body.parts.push_back({header.name, header.filename, header.content_type, ""});
          return true;
        },
        [&](const char* data, std::size_t length) {
          // Data arriving before any part header is discarded.
          if (!body.parts.empty()) body.parts.back().data.append(data, length);
          return true;
        });
    return body;
  }
  reader([&](const char* data, std::size_t length) {
    body.raw.append(data, length);
    return true;
  });
  return body;
}

RequestBody body_of(const httplib::Request& request) {
  RequestBody body;
  body.raw = request.body;
  // Parts here follow the iteration order of request.files, not the wire order read_body keeps.
  if (!request.files.empty()) {
    body.multipart = true;
    for (const auto& [name, file] : request.files) {
      body.parts.push_back({name, file.filename, file.content_type, file.content});
    }
  }
  return body;
}

}  // namespace pctl::sim
