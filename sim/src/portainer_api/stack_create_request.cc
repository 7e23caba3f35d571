/*
 * Turns a stack-creation request body into a CreateRequest, or answers 400 with the first
 * validation text. read_create_request dispatches on the method: "file" reads multipart parts, and
 * the other methods decode JSON into a GoStruct named after the swarm or compose payload type. The
 * repository and string readers both start with read_json_payload for the shared members. Each
 * reader returns "" when valid, and members are filled before they are checked, so a refused
 * request can be partly filled.
 */
#include "portainer_api/stack_create_request.h"

#include "go/json.h"
#include "server/reply.h"

namespace pctl::sim {
namespace {

/// govalidator.IsURL, roughly: no blanks, and a host that is either after a scheme or has a dot.
bool looks_like_url(const std::string& url) {
  // Empty input, input longer than 2083 characters, and input with a space, tab or line break are
  // refused.
  if (url.empty() || url.size() > 2083 || url.find_first_of(" \t\r\n") != std::string::npos) {
    return false;
  }
  const std::size_t scheme = url.find("://");
  const std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  const std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.front() == '.') return false;
  return scheme != std::string::npos || host.find('.') != std::string::npos;
}

/// Checks AutoUpdate like Portainer's ValidateAutoUpdateSettings; "" when valid.
std::string read_auto_update(GoStruct& payload, CreateRequest& request) {
  // An absent or null AutoUpdate is valid and leaves request.auto_update unchanged.
  if (payload.find("AutoUpdate") == nullptr || payload.find("AutoUpdate")->is_null()) return "";
  GoStruct settings = payload.nested("AutoUpdate", "portainer.AutoUpdateSettings");
  const std::string interval = settings.string("Interval");
  const std::string webhook = settings.string("Webhook");
  const bool force_update = settings.boolean("ForceUpdate");
  const bool force_pull = settings.boolean("ForcePullImage");
  // All four members are read first, so a type error in the settings wins over the checks below.
  if (!settings.error().empty()) return settings.error();
  if (webhook.empty() && interval.empty()) return "Webhook or Interval must be provided";
  std::string canonical;
  std::string error;
  // The canonical form from parse_uuid is discarded; the stored Webhook keeps the caller's
  // spelling.
  if (!webhook.empty() && !parse_uuid(webhook, canonical, error)) return "invalid Webhook format";
  // Interval may hold only digits, '.', 'h', 'm' and 's', with at least one unit letter: "5m" and
  // "1h30m" pass, "30" fails.
  if (!interval.empty() && (interval.find_first_not_of("0123456789.hms") != std::string::npos ||
                            interval.find_first_of("hms") == std::string::npos)) {
    return "invalid Interval format";
  }
  request.auto_update = {{"Interval", interval},
                         {"Webhook", webhook},
                         {"JobID", ""},
                         {"ForceUpdate", force_update},
                         {"ForcePullImage", force_pull}};
  return "";
}

/// The common members of JSON creation bodies; "" when valid, else the validation text.
std::string read_json_payload(GoStruct& payload, CreateRequest& request) {
  request.name = payload.string("Name");
  request.swarm_id = payload.string("SwarmID");
  request.env = payload.pairs("Env");
  request.from_app_template = payload.boolean("FromAppTemplate");
  // Registries are read as 64-bit integers and narrowed to int.
  for (std::int64_t id : payload.integers("Registries")) {
    request.registries.push_back(static_cast<int>(id));
  }
  if (request.name.empty()) return "Invalid stack name";
  if (request.swarm && request.swarm_id.empty()) return "Invalid Swarm ID";
  return "";
}

std::string read_repository_payload(GoStruct& payload, CreateRequest& request) {
  // The shared check's result is held back until every repository member is read, so the error
  // order is name/SwarmID, URL, credentials, then AutoUpdate.
  std::string invalid = read_json_payload(payload, request);
  request.repository_url = payload.string("RepositoryURL");
  const std::string reference = payload.string("RepositoryReferenceName");
  request.repository_authentication = payload.boolean("RepositoryAuthentication");
  request.repository_username = payload.string("RepositoryUsername");
  request.repository_password = payload.string("RepositoryPassword");
  const std::string compose_file = payload.string("ComposeFile");
  request.additional_files = payload.strings("AdditionalFiles");
  const bool tls_skip_verify = payload.boolean("TLSSkipVerify");
  request.filesystem_path = payload.string("FilesystemPath");
  request.support_relative_path = payload.boolean("SupportRelativePath");
  if (!invalid.empty()) return invalid;
  if (!looks_like_url(request.repository_url)) {
    return "Invalid repository URL. Must correspond to a valid URL format";
  }
  // Authentication with an empty password is refused; an empty username is not checked.
  if (request.repository_authentication && request.repository_password.empty()) {
    return "Invalid repository credentials. Password must be specified when authentication is "
           "enabled";
  }
  invalid = read_auto_update(payload, request);
  if (!invalid.empty()) return invalid;
  // For compose stacks a single trailing '/' is dropped; swarm URLs keep it.
  if (!request.swarm && request.repository_url.back() == '/') request.repository_url.pop_back();
  request.entry_point = compose_file.empty() ? "docker-compose.yml" : compose_file;
  // The stored Authentication blanks the password; the password itself stays in
  // request.repository_password for the clone check.
  const Json authentication = request.repository_authentication
                                  ? Json{{"Username", request.repository_username},
                                         {"Password", ""},
                                         {"GitCredentialID", 0}}
                                  : Json(nullptr);
  // ConfigHash starts empty, and the creation route fills it with the branch head or the engine's
  // commit.
  request.git_config = {{"URL", request.repository_url},
                        {"ReferenceName", reference},
                        {"ConfigFilePath", request.entry_point},
                        {"Authentication", authentication},
                        {"ConfigHash", ""},
                        {"TLSSkipVerify", tls_skip_verify}};
  return "";
}

/// |edition|: only Business payloads have the stack's own Webhook member.
std::string read_string_payload(GoStruct& payload, CreateRequest& request, Edition edition) {
  std::string invalid = read_json_payload(payload, request);
  request.file_content = payload.string("StackFileContent");
  // On Community the Webhook member is not read, so request.webhook keeps its prior value.
  if (edition == Edition::kBusiness) request.webhook = payload.string("Webhook");
  if (!invalid.empty()) return invalid;
  // Empty content is only reported once the shared members have passed.
  if (request.file_content.empty()) return "Invalid stack file content";
  std::string canonical;
  std::string error;
  if (!request.webhook.empty() && !parse_uuid(request.webhook, canonical, error)) {
    return "invalid Webhook format";
  }
  return "";
}

/// Multipart form: part names are case-sensitive; EndpointId and other parts (on Community also
/// Webhook) are ignored.
std::string read_file_form(const RequestBody& body, CreateRequest& request, Edition edition) {
  const BodyPart* name = body.part("Name");
  if (name == nullptr || name->data.empty()) return "Invalid stack name";
  request.name = name->data;
  // SwarmID is required only for swarm stacks.
  if (request.swarm) {
    const BodyPart* swarm_id = body.part("SwarmID");
    if (swarm_id == nullptr || swarm_id->data.empty()) return "Invalid Swarm ID";
    request.swarm_id = swarm_id->data;
  }
  const BodyPart* file = body.part("file");
  // The file part needs a filename; its content may be empty.
  if (file == nullptr || file->filename.empty()) {
    return "Invalid Compose file. Ensure that the Compose file is uploaded correctly";
  }
  request.file_content = file->data;
  // The Env text is decoded and wrapped as an "Env" member so pairs parses it as in a JSON body;
  // request.env is set before the error check.
  if (const BodyPart* env = body.part("Env"); env != nullptr && !env->data.empty()) {
    GoDecoded decoded = go_decode(env->data);
    GoStruct wrapper(Json{{"Env", decoded.value}}, "struct");
    request.env = wrapper.pairs("Env");
    if (!decoded.ok() || !wrapper.error().empty()) return "Invalid Env parameter";
  }
  // An empty Webhook part is skipped, like an absent one.
  if (const BodyPart* webhook = body.part("Webhook");
      edition == Edition::kBusiness && webhook != nullptr && !webhook->data.empty()) {
    std::string canonical;
    std::string error;
    if (!parse_uuid(webhook->data, canonical, error)) return "invalid Webhook format";
    request.webhook = webhook->data;
  }
  return "";
}

}  // namespace

bool read_create_request(Call& call, const std::string& method, Edition edition,
                         CreateRequest& request) {
  std::string invalid;
  if (method == "file") {
    invalid = read_file_form(call.body, request, edition);
  } else {
    GoDecoded decoded = go_decode(call.body.raw);
    const std::string kind = request.swarm ? "swarm" : "compose";
    // For example swarm with repository gives "stacks.swarmStackFromGitRepositoryPayload".
    const std::string type = method == "repository"
                                 ? "stacks." + kind + "StackFromGitRepositoryPayload"
                                 : "stacks." + kind + "StackFromFileContentPayload";
    // On a decode failure the readers still run on an empty Json, but their message is then
    // replaced.
    GoStruct payload(decoded.ok() ? decoded.value : Json(), type);
    invalid = method == "repository" ? read_repository_payload(payload, request)
                                     : read_string_payload(payload, request, edition);
    // Precedence: the decode error wins, then the payload's type error, and only then the reader's
    // own text; a body of "{" reports the decode error, not "Invalid stack name".
    if (!decoded.ok()) invalid = decoded.error;
    if (decoded.ok() && !payload.error().empty()) invalid = payload.error();
  }
  if (!invalid.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", invalid);
    return false;
  }
  return true;
}

}  // namespace pctl::sim
