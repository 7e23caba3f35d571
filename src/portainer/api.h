#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/args.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "portainer/json.h"

namespace pctl {

/// The result of a GET: the decoded body on status 200, otherwise the status code.
using ApiGetResult = std::variant<Json, int>;

/// A file sent as one part of a multipart form.
struct UploadFile {
  std::string part_name;  // e.g. "file"
  std::string file_name;  // e.g. "docker-compose.yml"
  std::string content;
};

/// The one client of a Portainer site. It keeps the site's address and API key, and reads the
/// shared command-line record |args| throughout its operations.
///
/// Failures of the request operations: TransportError (no response), MalformedRequest (nothing
/// could be sent), DecodeError (a body that had to be decoded is not JSON), HttpStatusError (only
/// where an operation says so). None of them is retried.
class PortainerApi {
 public:
  /// Selects |site| and loads the inventory.
  PortainerApi(const std::string& site, Args& args, Platform& platform);

  /// Selects the site: its address (PORTAINER_URL, else the site's built-in address) and its API
  /// key (from the secret store for "portainer" and "port", from PORTAINER_TOKEN otherwise).
  /// Throws FatalError when the key cannot be had.
  void get_site(const std::string& site);

  /// GET; the decoded body on status 200, the status code on any other status.
  ApiGetResult _api_get(const std::string& path, int timeout = 120) const;
  /// POST of |json| as a JSON body; the response body whatever the status.
  std::string _api_post(const std::string& path, const Json& json = Json(""),
                        int timeout = 120) const;
  /// PUT of |json| as a JSON body; the response body whatever the status.
  std::string _api_put(const std::string& path, const Json& json = Json(""),
                       int timeout = 120) const;
  /// POST of a multipart form: EndpointId, Name, Env (|envs| as JSON text), then the files.
  /// The decoded body; HttpStatusError for statuses 400 to 599.
  Json _api_post_file(const std::string& path, int endpoint_id, const std::string& name,
                      const Json& envs, const std::vector<UploadFile>& file,
                      int timeout = 120) const;
  /// POST with an empty body; the response body whatever the status.
  std::string _api_post_no_body(const std::string& path, int timeout = 120) const;
  /// DELETE; the status code; HttpStatusError for statuses 400 to 599.
  int _api_delete(const std::string& path, int timeout = 120) const;

  std::string base_url;
  std::string token;
  Args& args;
  bool _debug = false;

 private:
  HttpRequest make_request(const std::string& method, const std::string& path, int timeout) const;
  HttpResponse send(const HttpRequest& request) const;

  Platform& platform_;
};

}  // namespace pctl
