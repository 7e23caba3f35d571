/*
 * Turns a request that would change something into a printable line with its secrets masked, and
 * into a made-up success answer, so a dry run can go on as though the server had accepted the
 * change. dry_run_line joins the method, the path of the shown address and body_text, which reads
 * each of the three body kinds. JSON text and JSON parts go through masked_body, which walks
 * arrays and objects recursively. dry_run_response chooses its answer from the URL with the query
 * cut off.
 */
#include "portainer/client/dry_run.h"

#include "util/secret_names.h"
#include "util/shown_address.h"
#include "util/text.h"

namespace pctl {
namespace {

// The mask as a std::string, appended in form bodies and chosen beside part contents in multipart
// ones.
const std::string kMask(kSecretMask);

/// A credential's name, or the "Data" of a Docker secret.
bool holds_a_secret(const std::string& name) { return names_a_secret(name) || name == "Data"; }

/// The path and query of |url|: what follows "scheme://host[:port]".
std::string path_of(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? "/" : url.substr(path);
}

std::string json_text(const Json& json) { return compact_json(masked_body(json)); }

std::string body_text(const HttpBody& body) {
  if (const auto* text = std::get_if<TextBody>(&body)) {
    // Parsed with exceptions off: a body that is no JSON comes back discarded, and then only its
    // size is shown, never its text.
    Json json = Json::parse(text->content, nullptr, false);
    if (!json.is_discarded()) return json_text(json);
    std::string size = "(";
    return size.append(std::to_string(text->content.size())).append(" bytes)");
  }
  if (const auto* form = std::get_if<FormBody>(&body)) {
    std::string out;
    for (const auto& [name, value] : form->fields) {
      if (!out.empty()) out += '&';
      // A field whose name holds a secret prints the mask in place of its value. Fields keep their
      // order, joined by '&'.
      out.append(name).append("=").append(holds_a_secret(name) ? kMask : value);
    }
    return out;
  }
  if (const auto* multipart = std::get_if<MultipartBody>(&body)) {
    std::string out;
    for (const auto& part : multipart->parts) {
      if (!out.empty()) out += ' ';
      out.append(part.name).append("=");
      // File parts show only their file name and size, never their content.
      if (part.file_name) {
        out.append("(file ").append(*part.file_name).append(", ");
        out.append(std::to_string(part.content.size())).append(" bytes)");
        continue;
      }
      Json json = Json::parse(part.content, nullptr, false);
      // A part named as a secret is masked whatever it holds. A part that parses as an array or
      // object is masked member by member. Anything else, a JSON scalar or text that is no JSON,
      // is printed as it is.
      std::string shown = holds_a_secret(part.name) ? kMask
                          : json.is_structured()    ? json_text(json)
                                                    : part.content;
      out += shown;
    }
    return out;
  }
  // Any other body kind prints nothing, and dry_run_line then adds no trailing blank.
  return "";
}

}  // namespace

Json masked_body(const Json& body) {
  if (body.is_array()) {
    Json out = Json::array();
    for (const auto& element : body) out.push_back(masked_body(element));
    return out;
  }
  // Scalars come back unchanged; only object members are tested by name.
  if (!body.is_object()) return body;
  // Example: {"name": N, "value": V} with N a secret name masks V, although "value" itself is no
  // secret name.
  const bool named_pair = body.contains("name") && body["name"].is_string() &&
                          body.contains("value") && holds_a_secret(body["name"].get<std::string>());
  Json out = Json::object();
  for (const auto& [name, value] : body.items()) {
    // A secret-named member that is null stays null rather than being masked.
    const bool secret =
        (named_pair && name == "value") || (holds_a_secret(name) && !value.is_null());
    if (secret) {
      out[name] = kMask;
    } else if (value.is_string() && names_an_address(name)) {
      out[name] = shown_address(value.get<std::string>());
    } else {
      out[name] = masked_body(value);
    }
  }
  return out;
}

std::string dry_run_line(const HttpRequest& request) {
  std::string line = "DRY RUN: ";
  line.append(request.method).append(" ").append(path_of(shown_url_of(request)));
  std::string body = body_text(request.body);
  if (!body.empty()) line.append(" ").append(body);
  return printable_text(line) + "\n";
}

HttpResponse dry_run_response(const HttpRequest& request) {
  // The query is cut off first, so route tests such as ends_with("/start") still match when "?..."
  // follows.
  const std::string url = request.url.substr(0, request.url.find('?'));
  const HttpResponse no_content{204, "No Content", ""};
  if (request.method == "DELETE" || url.find("/stacks/webhooks/") != std::string::npos) {
    return no_content;
  }
  const bool container_command = url.ends_with("/start") || url.ends_with("/stop");
  if (container_command && url.find("/docker/containers/") != std::string::npos) {
    return no_content;
  }
  if (url.ends_with("/forceupdateservice")) return HttpResponse{200, "OK", R"({"Warnings":null})"};
  if (url.ends_with("/docker/secrets/create")) return HttpResponse{200, "OK", R"({"ID":""})"};
  // Every other change gets 200 with {"Id":0}.
  return HttpResponse{200, "OK", R"({"Id":0})"};
}

}  // namespace pctl
