// Stack creation: POST /api/stacks/create/{swarm|standalone}/{repository|string|file}.
#include <algorithm>

#include "compose_file.h"
#include "deploy.h"
#include "docker_json.h"
#include "go_json.h"
#include "http_reply.h"
#include "portainer_common.h"
#include "portainer_json.h"
#include "routes.h"
#include "text_util.h"

namespace pctl::sim {
namespace {

/// What a creation request asks for, once its body has been read and validated.
struct CreateRequest {
  // Set from the route's type segment before the body is read; it picks the payload type name and
  // whether SwarmID is required.
  bool swarm = false;
  std::string name;
  std::string swarm_id;
  // Defaults to an empty array, so a body without Env gives a stack whose env is [].
  Json env = Json::array();
  // Kept for string and file stacks; a repository body replaces it with ComposeFile when that is
  // given.
  std::string entry_point = "docker-compose.yml";
  std::vector<std::string> additional_files;
  // Stays null unless a repository body carries a non-null AutoUpdate; may_create and
  // webhook_in_use test it with is_object.
  Json auto_update = nullptr;
  // Null for string and file stacks; clone_succeeds and create_stack treat a null config as no
  // repository.
  Json git_config = nullptr;
  std::string repository_url;
  bool repository_authentication = false;
  std::string repository_username;
  std::string repository_password;
  std::string file_content;  // string and file methods
  bool from_app_template = false;
  std::string webhook;  // the Business edition's stack webhook of non-git stacks
  std::vector<int> registries;
  std::string filesystem_path;
  bool support_relative_path = false;
};

/// govalidator.IsURL, roughly: no blanks, and a host that is either after a scheme or has a dot.
bool looks_like_url(const std::string& url) {
  // An empty or overlong URL, or one containing any blank or line break, fails at once.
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
  // A missing or null AutoUpdate means no setting and leaves request.auto_update null.
  if (payload.find("AutoUpdate") == nullptr || payload.find("AutoUpdate")->is_null()) return "";
  GoStruct settings = payload.nested("AutoUpdate", "portainer.AutoUpdateSettings");
  const std::string interval = settings.string("Interval");
  const std::string webhook = settings.string("Webhook");
  const bool force_update = settings.boolean("ForceUpdate");
  const bool force_pull = settings.boolean("ForcePullImage");
  // All four members are read first, so a wrong type in any of them ends here before the rules
  // below.
  if (!settings.error().empty()) return settings.error();
  if (webhook.empty() && interval.empty()) return "Webhook or Interval must be provided";
  std::string canonical;
  std::string error;
  // Only the format is checked; the canonical form parse_uuid writes is discarded and the webhook
  // is stored as sent.
  if (!webhook.empty() && !parse_uuid(webhook, canonical, error)) return "invalid Webhook format";
  // Accepts only digits, dots and the units h, m, s, with at least one unit: "1h30m" and "5m"
  // pass, "90" and "5d" fail; order is not checked, so "m5" passes too.
  if (!interval.empty() && (interval.find_first_not_of("0123456789.hms") != std::string::npos ||
                            interval.find_first_of("hms") == std::string::npos)) {
    return "invalid Interval format";
  }
  // JobID starts empty; the Webhook is kept exactly as sent, and later lookups compare it ignoring
  // case.
  request.auto_update = {{"Interval", interval},
                         {"Webhook", webhook},
                         {"JobID", ""},
                         {"ForceUpdate", force_update},
                         {"ForcePullImage", force_pull}};
  return "";
}

/// The common members of JSON creation bodies; "" when valid, else the validation text.
std::string read_json_payload(GoStruct& payload, CreateRequest& request) {
  // Members are read before any rule is checked, so payload.error() in read_request sees every
  // member's type.
  request.name = payload.string("Name");
  request.swarm_id = payload.string("SwarmID");
  request.env = payload.pairs("Env");
  request.from_app_template = payload.boolean("FromAppTemplate");
  for (std::int64_t id : payload.integers("Registries")) {
    request.registries.push_back(static_cast<int>(id));
  }
  // Checked here on the raw name; create_stack checks again after normalization, which can empty
  // it.
  if (request.name.empty()) return "Invalid stack name";
  // Required only for Swarm creations; a compose body's SwarmID is read but create_stack drops it.
  if (request.swarm && request.swarm_id.empty()) return "Invalid Swarm ID";
  return "";
}

// Reads every repository member before judging any, then applies the rules in order: the common
// name and SwarmID rules, the URL, the credentials, AutoUpdate. Only a body passing all of them
// gets its git_config built.
std::string read_repository_payload(GoStruct& payload, CreateRequest& request) {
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
  // A missing password is refused only with authentication on; with it off the credentials are
  // read but left out of the config and the clone check.
  if (request.repository_authentication && request.repository_password.empty()) {
    return "Invalid repository credentials. Password must be specified when authentication is "
           "enabled";
  }
  invalid = read_auto_update(payload, request);
  if (!invalid.empty()) return invalid;
  if (!request.swarm && request.repository_url.back() == '/') request.repository_url.pop_back();
  request.entry_point = compose_file.empty() ? "docker-compose.yml" : compose_file;
  // The stored Authentication keeps the username with an empty password and GitCredentialID 0; the
  // real password stays only in the request, for clone_succeeds.
  const Json authentication = request.repository_authentication
                                  ? Json{{"Username", request.repository_username},
                                         {"Password", ""},
                                         {"GitCredentialID", 0}}
                                  : Json(nullptr);
  // ConfigHash starts empty here; create_stack fills it before the stack is stored.
  request.git_config = {{"URL", request.repository_url},
                        {"ReferenceName", reference},
                        {"ConfigFilePath", request.entry_point},
                        {"Authentication", authentication},
                        {"ConfigHash", ""},
                        {"TLSSkipVerify", tls_skip_verify}};
  return "";
}

// Same read-all-then-check order: common rules, then non-empty StackFileContent, then the
// Webhook's UUID format when one is given.
std::string read_string_payload(GoStruct& payload, CreateRequest& request) {
  std::string invalid = read_json_payload(payload, request);
  request.file_content = payload.string("StackFileContent");
  request.webhook = payload.string("Webhook");
  if (!invalid.empty()) return invalid;
  if (request.file_content.empty()) return "Invalid stack file content";
  std::string canonical;
  std::string error;
  if (!request.webhook.empty() && !parse_uuid(request.webhook, canonical, error)) {
    return "invalid Webhook format";
  }
  return "";
}

/// Multipart form: part names are case-sensitive; EndpointId and other parts are ignored.
std::string read_file_form(const RequestBody& body, CreateRequest& request) {
  // A part that is present but empty counts as missing.
  const BodyPart* name = body.part("Name");
  if (name == nullptr || name->data.empty()) return "Invalid stack name";
  request.name = name->data;
  if (request.swarm) {
    const BodyPart* swarm_id = body.part("SwarmID");
    if (swarm_id == nullptr || swarm_id->data.empty()) return "Invalid Swarm ID";
    request.swarm_id = swarm_id->data;
  }
  const BodyPart* file = body.part("file");
  // The compose part must carry a filename; a file part sent as plain form data is refused even
  // with content.
  if (file == nullptr || file->filename.empty()) {
    return "Invalid Compose file. Ensure that the Compose file is uploaded correctly";
  }
  request.file_content = file->data;
  // Env is optional; when present it is decoded as JSON and checked through a throwaway struct
  // holding it as its Env member, so it follows a JSON body's pairs rules. A decode failure and a
  // wrong shape both give "Invalid Env parameter".
  if (const BodyPart* env = body.part("Env"); env != nullptr && !env->data.empty()) {
    GoDecoded decoded = go_decode(env->data);
    GoStruct wrapper(Json{{"Env", decoded.value}}, "struct");
    request.env = wrapper.pairs("Env");
    if (!decoded.ok() || !wrapper.error().empty()) return "Invalid Env parameter";
  }
  // An empty Webhook part means no webhook; otherwise it is stored as sent after its UUID format
  // check.
  if (const BodyPart* webhook = body.part("Webhook");
      webhook != nullptr && !webhook->data.empty()) {
    std::string canonical;
    std::string error;
    if (!parse_uuid(webhook->data, canonical, error)) return "invalid Webhook format";
    request.webhook = webhook->data;
  }
  return "";
}

/// Reads the body for |method|; false after answering 400.
bool read_request(Call& call, const std::string& method, CreateRequest& request) {
  std::string invalid;
  if (method == "file") {
    invalid = read_file_form(call.body, request);
  } else {
    GoDecoded decoded = go_decode(call.body.raw);
    const std::string kind = request.swarm ? "swarm" : "compose";
    // The kind goes into the type name, so a Swarm repository body is read as
    // stacks.swarmStackFromGitRepositoryPayload and a compose string body as
    // stacks.composeStackFromFileContentPayload.
    const std::string type = method == "repository"
                                 ? "stacks." + kind + "StackFromGitRepositoryPayload"
                                 : "stacks." + kind + "StackFromFileContentPayload";
    GoStruct payload(decoded.ok() ? decoded.value : Json(), type);
    invalid = method == "repository" ? read_repository_payload(payload, request)
                                     : read_string_payload(payload, request);
    // After a failed decode the payload is still read from an empty Json, and the decode error
    // then replaces any rule text; a struct type error likewise replaces it. Precedence is decode
    // error, then type error, then the first broken rule.
    if (!decoded.ok()) invalid = decoded.error;
    if (decoded.ok() && !payload.error().empty()) invalid = payload.error();
  }
  if (!invalid.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", invalid);
    return false;
  }
  return true;
}

// Any stack's webhook, its own or AutoUpdate's, blocks reuse when equal ignoring case, whichever
// endpoint the stack is on.
bool webhook_in_use(const Model& model, const std::string& webhook) {
  return std::any_of(model.stacks.begin(), model.stacks.end(), [&](const Stack& s) {
    return equal_ignoring_case(s.webhook, webhook) ||
           (s.auto_update.is_object() &&
            equal_ignoring_case(s.auto_update.value("Webhook", ""), webhook));
  });
}

/// Portainer's checks between the payload and the deploy; false after answering.
bool may_create(Call& call, Model& model, Endpoint& endpoint, const CreateRequest& request) {
  // Refusals in order: unreachable endpoint, Swarm creation on a non-manager, name collision,
  // webhook reuse; each answers and stops.
  if (endpoint.status != 1) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision",
                          unreachable_error(endpoint));
    return false;
  }
  if (request.swarm && !endpoint.swarm_manager()) {
    reply_portainer_error(call.res, 500, "Unable to check for name collision",
                          std::string("Error response from daemon: ") + swarm_refusal(endpoint));
    return false;
  }
  // A compose stack may take over the name of a Swarm stack record on the same endpoint (the
  // record goes once the creation is sure to happen).
  const bool name_taken =
      docker_knows_stack(endpoint, request.name, request.swarm) ||
      std::any_of(model.stacks.begin(), model.stacks.end(), [&](const Stack& s) {
        // A record clashes on the same endpoint with the same name ignoring case, except that a
        // compose creation meeting a Swarm record is blocked only by docker_knows_stack.
        return s.endpoint_id == endpoint.id && equal_ignoring_case(s.name, request.name) &&
               (request.swarm || s.type != StackType::kSwarm);
      });
  if (name_taken) {
    const std::string message =
        "A stack with the normalized name '" + request.name + "' already exists";
    reply_portainer_error(call.res, 409, message, message);
    return false;
  }
  // A repository creation takes its webhook from AutoUpdate, a string or file creation from its
  // own Webhook; for any one method only one of the two can be set.
  const std::string webhook = request.auto_update.is_object()
                                  ? request.auto_update["Webhook"].get<std::string>()
                                  : request.webhook;
  if (!webhook.empty() && webhook_in_use(model, webhook)) {
    reply_portainer_error(call.res, 409, "Webhook ID: " + webhook + " already exists",
                          "A webhook ID already exists");
    return false;
  }
  return true;
}

/// The clone Portainer makes; only checked when the fixture lists the repositories.
bool clone_succeeds(Call& call, const Model& model, const CreateRequest& request) {
  // Without listed repositories, or for a non-git creation, the clone is assumed to work.
  if (!model.git_repositories || request.git_config.is_null()) return true;
  auto trim = [](std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  };
  for (const GitRepository& repository : *model.git_repositories) {
    if (trim(repository.url) != trim(request.repository_url)) continue;
    // A listed repository without username and password accepts any request; one with credentials
    // needs authentication on and both values equal exactly.
    const bool open = repository.username.empty() && repository.password.empty();
    if (open ||
        (request.repository_authentication && request.repository_username == repository.username &&
         request.repository_password == repository.password)) {
      return true;
    }
    // The first listed repository with the URL decides; later entries with the same URL are not
    // tried.
    reply_portainer_error(call.res, 500, "Invalid git credential", "authentication required");
    return false;
  }
  // A URL not listed at all answers the not-found 500.
  reply_portainer_error(call.res, 500, "unable to clone git repository: repository not found",
                        "repository not found");
  return false;
}

// Services come from the compose file when it names any, else from the fixture catalogue under the
// stack's name, else one service named after the stack with image name:latest, e.g. "web" gives
// web:latest. A repository creation carries no file content here.
std::vector<StackService> services_for(const Model& model, const CreateRequest& request) {
  std::vector<StackService> services = services_from_compose(request.file_content, request.name);
  if (!services.empty()) return services;
  auto known = model.catalogue.find(request.name);
  if (known != model.catalogue.end()) return known->second;
  StackService service;
  service.name = request.name;
  service.image = request.name + ":latest";
  return {service};
}

// Checked in order: endpointId query, endpoint and rights (endpoint_from_route answers), type,
// method, body, normalized name, may_create, clone. The model changes only after all of them pass.
void create_stack(Call& call, Model& model, const ApiKey& key) {
  const std::string& type = call.params[0];
  const std::string& method = call.params[1];
  std::optional<int> endpoint_id = endpoint_id_query(call);
  if (!endpoint_id) return;
  Endpoint* endpoint = endpoint_from_route(call, model, key, std::to_string(*endpoint_id));
  if (endpoint == nullptr) return;
  // kubernetes is a known type that answers 400 here; other unknown types get the query-parameter
  // message.
  if (type == "kubernetes") {
    reply_portainer_error(call.res, 400, "Environment type does not match",
                          "Environment type does not match");
    return;
  }
  if (type != "swarm" && type != "standalone") {
    reply_portainer_error(call.res, 400,
                          "Invalid value for query parameter: type. Value must be one of: "
                          "compose, swarm or kubernetes",
                          "Invalid query parameter");
    return;
  }
  if (method != "string" && method != "repository" && method != "file") {
    reply_portainer_error(call.res, 400,
                          "Invalid value for query parameter: method. Value must be one of: "
                          "string, repository or file",
                          "Invalid query parameter");
    return;
  }
  CreateRequest request;
  request.swarm = type == "swarm";
  if (!read_request(call, method, request)) return;
  // Normalizing can leave nothing, so the empty-name rule is checked again after it.
  request.name = normalize_stack_name(request.name);
  if (request.name.empty()) {
    reply_portainer_error(call.res, 400, "Invalid request payload", "Invalid stack name");
    return;
  }
  if (!may_create(call, model, *endpoint, request) || !clone_succeeds(call, model, request)) {
    return;
  }
  // A compose creation replaces a Swarm record of the same name on the endpoint, which may_create
  // let through; it goes only now that every check has passed.
  if (!request.swarm) {
    std::erase_if(model.stacks, [&](const Stack& s) {
      return s.endpoint_id == endpoint->id && s.type == StackType::kSwarm &&
             equal_ignoring_case(s.name, request.name);
    });
  }
  Stack stack;
  // The id is taken from the model's counter, which is then advanced; the resource control id
  // below works the same way.
  stack.id = model.next_stack_id++;
  stack.name = request.name;
  stack.type = request.swarm ? StackType::kSwarm : StackType::kCompose;
  stack.endpoint_id = endpoint->id;
  stack.swarm_id = request.swarm ? request.swarm_id : "";
  stack.entry_point = request.entry_point;
  stack.env = request.env;
  stack.creation_date = unix_now();
  stack.created_by = key.user;
  stack.additional_files = request.additional_files;
  stack.auto_update = request.auto_update;
  stack.git_config = request.git_config;
  // A git stack is recorded as deployed from a freshly drawn 40-hex commit id, which webhook
  // redeploys later compare with the branch head.
  if (stack.git_config.is_object()) stack.git_config["ConfigHash"] = model.ids.hex40();
  stack.from_app_template = request.from_app_template;
  stack.webhook = request.webhook;
  stack.resource_control_id = model.next_resource_control_id++;
  stack.registries = request.registries;
  stack.filesystem_path = request.filesystem_path;
  stack.support_relative_path = request.support_relative_path;
  stack.services = services_for(model, request);
  // The stack is stored before deploying so deploy_stack works on the stored record; created
  // refers into model.stacks and is valid only until the vector next grows.
  model.stacks.push_back(std::move(stack));
  Stack& created = model.stacks.back();
  // The creation date is passed as the deploy's time, so the record and its deploy share one
  // timestamp.
  deploy_stack(model, *endpoint, created, created.creation_date);
  reply_json(call.res, 200, stack_json(created));
}

}  // namespace

// One pattern serves every creation route; the two captured segments become params[0] (type) and
// params[1] (method).
void add_stack_create_routes(Router& router, SimState& state) {
  router.add("POST", "/api/stacks/create/([^/]+)/([^/]+)", authed(state, create_stack));
}

}  // namespace pctl::sim
