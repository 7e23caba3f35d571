// HashiCorp Vault: token lookup-self and KV version 2 reads under the mount "secret" (the
// mount of a dev server).
#include <algorithm>
#include <atomic>

#include "peers/routes.h"
#include "server/reply.h"
#include "world/ids.h"

namespace pctl::sim {
namespace {

// Each call takes the next counter value, turns it into 32 hex digits with stable_hex and groups
// them 8-4-4-4-12 like a UUID. The atomic counter gives each call its own number even when calls
// overlap.
std::string request_id() {
  static std::atomic<std::uint64_t> counter{1};
  const std::string hex = stable_hex("vault-request:" + std::to_string(counter++), 32);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

// Wraps data in the envelope that every successful answer here uses. mount_type is "token" for
// lookup-self and "kv" for secret reads.
Json envelope(Json data, const char* mount_type) {
  return {{"request_id", request_id()}, {"lease_id", ""},          {"renewable", false},
          {"lease_duration", 0},        {"data", std::move(data)}, {"wrap_info", nullptr},
          {"warnings", nullptr},        {"auth", nullptr},         {"mount_type", mount_type}};
}

std::string presented_token(const httplib::Request& req) {
  std::string token = req.get_header_value("X-Vault-Token");
  const std::string authorization = req.get_header_value("Authorization");
  // X-Vault-Token wins. A bearer Authorization is read only when that header is missing or empty.
  if (token.empty() && authorization.rfind("Bearer ", 0) == 0) token = authorization.substr(7);
  return token;
}

/// |name| without the slashes around it, as Vault compares namespaces.
std::string namespace_path(std::string name) {
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

/// True when a token made in |home| may act in the namespace |requested|: the same one or one
/// below it (a root namespace token reaches every namespace).
bool reaches_namespace(const std::string& home, const std::string& requested) {
  const std::string from = namespace_path(home);
  const std::string to = namespace_path(requested);
  // An empty home reaches every namespace. Otherwise the requested path must equal it or start
  // with it plus "/": home "team/" reaches "/team/dev" but not "teamx".
  return from.empty() || to == from || to.rfind(from + "/", 0) == 0;
}

/// The caller's token, or nullptr after answering 503 (sealed), 400 (no token, as Vault answers
/// before looking anything up) or 403 (unknown here, also a token of another namespace: Vault
/// looks a token up in the request's namespace, X-Vault-Namespace, the root one without it).
const VaultToken* check_token(Call& call, const Model& model) {
  // The seal is checked before the token, so even a valid token gets 503.
  if (model.vault.sealed) {
    reply_vault_errors(call.res, 503, {"Vault is sealed"});
    return nullptr;
  }
  const std::string token = presented_token(call.req);
  if (token.empty()) {
    reply_vault_errors(call.res, 400, {"missing client token"});
    return nullptr;
  }
  const std::string requested = call.req.get_header_value("X-Vault-Namespace");
  // The first entry with this token that reaches the requested namespace is used. A known token
  // whose namespace does not reach the request falls through to 403.
  for (const VaultToken& known : model.vault.tokens) {
    if (known.token == token && reaches_namespace(known.vault_namespace, requested)) return &known;
  }
  reply_vault_errors(call.res, 403, {"permission denied"});
  return nullptr;
}

void lookup_self(Call& call, Model& model) {
  const VaultToken* token = check_token(call, model);
  if (token == nullptr) return;
  // A token carrying the root policy reports the root token path; any other token reports the
  // create path.
  const bool root =
      std::find(token->policies.begin(), token->policies.end(), "root") != token->policies.end();
  // The accessor is derived from the token text, so repeated lookups of one token give the same
  // accessor.
  const std::string accessor = stable_hex("accessor:" + token->token, 24);
  Json data = {{"accessor", accessor},
               {"creation_time", 1729400000},
               {"creation_ttl", 0},
               {"display_name", token->display_name},
               {"entity_id", ""},
               {"expire_time", nullptr},
               {"explicit_max_ttl", 0},
               {"id", token->token},
               {"meta", nullptr},
               {"num_uses", 0},
               {"orphan", true},
               {"path", root ? "auth/token/root" : "auth/token/create"},
               {"policies", token->policies},
               {"renewable", false},
               {"ttl", 0},
               {"type", "service"}};
  reply_json(call.res, 200, envelope(std::move(data), "token"));
}

void read_kv(Call& call, Model& model) {
  const VaultToken* token = check_token(call, model);
  if (token == nullptr) return;
  // A token that passes check_token but lacks read rights gets the same 403 as an unknown token.
  if (!token->can_read) {
    reply_vault_errors(call.res, 403, {"permission denied"});
    return;
  }
  // params[0] is the secret path captured after /v1/secret/data/.
  auto secret = model.vault.secrets.find(call.params[0]);
  const std::string version = call.query.value("version");
  // Each secret has only version 1. No version, "0" or "1" reads it; any other version gets 404
  // with an empty errors list, as does an unknown path.
  if (secret == model.vault.secrets.end() ||
      (!version.empty() && version != "0" && version != "1")) {
    reply_vault_errors(call.res, 404, {});
    return;
  }
  Json data = {{"data", secret->second},
               {"metadata",
                {{"created_time", "2024-10-20T10:00:00.945319214Z"},
                 {"custom_metadata", nullptr},
                 {"deletion_time", ""},
                 {"destroyed", false},
                 {"version", 1}}}};
  reply_json(call.res, 200, envelope(std::move(data), "kv"));
}

void unknown_api_path(Call& call, Model& model) {
  // The token is checked first, so a call to an unknown path without a valid token gets 400, 403
  // or 503 rather than 404.
  if (check_token(call, model) == nullptr) return;
  reply_vault_errors(call.res, 404,
                     {"no handler for route \"" + call.params[0] + "\". route entry not found."});
}

}  // namespace

void add_vault_routes(Router& router, SimState& state) {
  // Wraps a plain handler so that it runs inside state.with with the model. Every route registered
  // below goes through it.
  auto locked = [&state](void (*handler)(Call&, Model&)) {
    return
        [&state, handler](Call& call) { state.with([&](Model& model) { handler(call, model); }); };
  };
  router.add("GET", "/v1/sys/health", locked([](Call& call, Model& model) {
               // Health needs no token. A sealed vault answers 503 with the same body and sealed
               // set to true.
               reply_json(call.res, model.vault.sealed ? 503 : 200,
                          {{"initialized", true},
                           {"sealed", model.vault.sealed},
                           {"standby", false},
                           {"performance_standby", false},
                           {"version", "1.17.2"},
                           {"cluster_name", "vault-cluster-sim"}});
             }));
  router.add("GET", "/v1/auth/token/lookup-self", locked(lookup_self));
  router.add("GET", "/v1/secret/data/(.+)", locked(read_kv));
  // A catch-all under /v1 for four methods, added after the specific routes. The captured rest of
  // the path fills the error text.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    router.add(method, "/v1/(.*)", locked(unknown_api_path));
  }
}

// Paths no route takes get Go's plain 404 whatever the method, since the mismatch flag is ignored.
void vault_fallback(Call& call, bool) { reply_go_not_found(call.res); }

}  // namespace pctl::sim
