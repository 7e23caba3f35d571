/*
 * Builds, sends and reads the HTTP requests of the Portainer client. get_site picks a site's base
 * URL and API key, then reloads endpoints and stacks. make_request fills every request with the
 * key, timeout, trust settings and body cap. send either prints a change in a dry run or hands the
 * request to the platform's HTTP client. The _api_ helpers build on send: a GET returns the
 * decoded answer or the status, a multipart POST and a DELETE throw on 4xx and 5xx, and a plain
 * POST or PUT returns the body text whatever the status.
 */
#include "platform/http/key_pins.h"
#include "platform/http/status.h"
#include "portainer/api.h"
#include "portainer/client/decode_answer.h"
#include "portainer/client/dry_run.h"
#include "portainer/client/json_limits.h"
#include "portainer/client/refusal.h"
#include "run/exit.h"
#include "run/sites.h"
#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

/// Prints the pin of the certificate that Portainer made for itself, where its container runs
/// (docker cp, as the image has no shell).
std::string portainer_pin_command() {
  return "docker cp portainer:/data/certs/cert.pem - | tar -xO | openssl x509 -pubkey -noout | " +
         std::string(kPinOfPublicKeyOnInput);
}

TextBody json_body(const Json& json) { return TextBody{compact_json(json), "application/json"}; }

// Only 400 to 599 throw; any other status is left for the caller to read.
void raise_for_status(const HttpResponse& response, const std::string& url) {
  if (response.status >= 400 && response.status <= 599) {
    throw HttpStatusError(response.status,
                          http_status_error_text(response.status, response.reason, url));
  }
}

}  // namespace

void PortainerApi::get_site(const std::string& site) {
  SiteSettings settings = site_settings(site, portainer_url_);
  std::string key;
  // A site with a key path reads its API key from the secret store; any other site takes it from
  // PORTAINER_TOKEN.
  if (settings.key_path) {
    if (args.client == nullptr) throw FatalError("No secret store connection for site " + site);
    try {
      key = args.client->read_secret(*settings.key_path, "value");
    } catch (const SecretStoreError& e) {
      // A secret store failure becomes fatal and keeps its message.
      throw FatalError(e.what());
    }
  } else {
    const std::optional<std::string>& from_env = portainer_token_;
    if (!from_env) {
      throw FatalError("Site \"" + site +
                       "\" takes its API key from PORTAINER_TOKEN, which is not set.");
    }
    key = *from_env;
  }
  // Base URL and token are set before the stack list is marked stale and endpoints and stacks are
  // fetched, because those fetches build their requests from both.
  base_url = settings.base_url;
  token = key;
  key_source_ = key_source(settings);
  stack_list_may_have_changed();
  get_endpoints();
  get_stacks();
}

std::string PortainerApi::request_url(const std::string& path) const {
  return without_trailing_slashes(base_url) + path;
}

std::string PortainerApi::shown_request_url(const std::string& path) const {
  // The same join as request_url, but through shown_address, the form printed in messages and dry
  // runs.
  return shown_address(without_trailing_slashes(base_url)) + path;
}

HttpRequest PortainerApi::make_request(const std::string& method, const std::string& path,
                                       int timeout) const {
  HttpRequest request;
  request.method = method;
  request.url = request_url(path);
  request.shown_url = shown_request_url(path);
  request.headers.emplace_back("X-API-Key", token);
  request.timeout_seconds = timeout;
  request.ca_file = ca_file_;
  request.pinned_keys = portainer_pins_;
  // Names the pin setting, the CA file variable and a command that prints Portainer's own pin, for
  // the HTTP layer to use when it tells how to trust the server.
  request.trust_settings = {kPortainerPinSetting, "SSL_CERT_FILE", portainer_pin_command()};
  request.max_body_bytes = max_body_bytes_;
  return request;
}

HttpResponse PortainerApi::send(const HttpRequest& request) const {
  if (args.dry_run && request.method != "GET") {
    // Reads still happen; a change is printed in place of being sent.
    platform_.console.out(dry_run_line(request));
    return dry_run_response(request);
  }
  // Whatever the answer, a request that may change something may have changed the stacks.
  if (request.method != "GET") stack_list_current_ = false;
  try {
    return platform_.http.send(request);
  } catch (const ResponseTooLarge& e) {
    throw ResponseTooLarge(e.cap(), "The answer from " + request.shown_url + " is larger than " +
                                        std::to_string(e.cap() >> 20) + " MiB (the cap that " +
                                        kMaxResponseSetting + " sets)");
  }
}

ApiGetResult PortainerApi::_api_get(const std::string& path, int timeout) const {
  HttpRequest request = make_request("GET", path, timeout);
  HttpResponse response = send(request);
  // Any status but 200 comes back as a number without decoding. Only a 200 body is decoded, and
  // bad JSON in it throws DecodeError.
  if (response.status != 200) return response.status;
  return decode_answer(response.body, request.shown_url);
}

HttpResponse PortainerApi::_api_get_response(const std::string& path, int timeout) const {
  return send(make_request("GET", path, timeout));
}

std::unique_ptr<ImageChecks> PortainerApi::new_image_checks() const {
  // Both callbacks capture this, so the PortainerApi must outlive the ImageChecks.
  return std::make_unique<ImageChecks>(
      image_check_setting_,
      [this](const std::string& path, int timeout) { return _api_get(path, timeout); },
      [this](const std::string& path, int timeout) { return _api_get_response(path, timeout); },
      platform_.clock, platform_.log);
}

std::string PortainerApi::container_image_id(const std::string& container_id) const {
  auto found = container_image_ids_.find(container_id);
  // An unknown container id gives an empty string.
  return found == container_image_ids_.end() ? "" : found->second;
}

std::string PortainerApi::_api_post(const std::string& path, const Json& json, int timeout) const {
  HttpRequest request = make_request("POST", path, timeout);
  request.body = json_body(json);
  // The status is dropped: a refused POST returns its error body the same way a success returns
  // its answer.
  return send(request).body;
}

std::string PortainerApi::_api_put(const std::string& path, const Json& json, int timeout) const {
  HttpRequest request = make_request("PUT", path, timeout);
  request.body = json_body(json);
  return send(request).body;
}

Json PortainerApi::_api_post_file(const std::string& path, int endpoint, const std::string& name,
                                  const Json& envs, const std::vector<UploadFile>& file,
                                  int timeout) const {
  HttpRequest request = make_request("POST", path, timeout);
  MultipartBody form;
  // Endpoint, name and environment go first, then one part per upload in the order given.
  form.parts.push_back({"EndpointId", std::to_string(endpoint), std::nullopt});
  form.parts.push_back({"Name", name, std::nullopt});
  form.parts.push_back({"Env", compact_json(envs), std::nullopt});
  for (const auto& upload : file) {
    form.parts.push_back({upload.part_name, upload.content, upload.file_name});
  }
  request.body = std::move(form);
  HttpResponse response = send(request);
  // A 4xx or 5xx throws before decoding. In a dry run the decoded body is dry_run_response's
  // {"Id":0}.
  raise_for_status(response, request.shown_url);
  return decode_answer(response.body, request.shown_url);
}

std::string PortainerApi::_api_post_no_body(const std::string& path, int timeout) const {
  return send(make_request("POST", path, timeout)).body;
}

int PortainerApi::_api_delete(const std::string& path, int timeout) const {
  HttpRequest request = make_request("DELETE", path, timeout);
  HttpResponse response = send(request);
  raise_for_status(response, request.shown_url);
  // Only a status outside 400 to 599 reaches here, such as 204.
  return response.status;
}

}  // namespace pctl
