// Fixture sections: API keys, git repositories, Vault and Gotify.
#include <set>

#include "fixture_sections.h"

namespace pctl::sim {

void read_portainer(const FixtureNode& node, Model& model) {
  // Unknown members fail here, before any member is read.
  node.expect_object({"version", "api_keys", "down_endpoint_stack_status"});
  // An absent version keeps the model's current value.
  model.portainer_version = node.text_or("version", model.portainer_version);
  if (node.has("down_endpoint_stack_status")) {
    const std::string choice = node.at("down_endpoint_stack_status").nonempty_text();
    // Only "error" and "500" are accepted: "error" sets the flag and "500" clears it. The member
    // must be a non-empty string before this check runs.
    if (choice != "error" && choice != "500") {
      node.at("down_endpoint_stack_status").fail("must be \"error\" or \"500\"");
    }
    model.down_stack_status_is_error = choice == "error";
  }
  // Without api_keys, the model's key list is left as it was.
  if (!node.has("api_keys")) return;
  std::set<std::string> keys;
  for (const FixtureNode& item : node.at("api_keys").items()) {
    item.expect_object({"key", "user", "user_id", "admin", "endpoints", "user_deleted"});
    ApiKey key;
    key.key = item.at("key").nonempty_text();
    // Keys must be unique across the section; the second copy fails at its own "key" member.
    if (!keys.insert(key.key).second) item.at("key").fail("duplicate API key");
    key.user = item.text_or("user", key.user);
    // When absent, user and user_id keep ApiKey's defaults; a user_id that is given must be
    // positive.
    key.user_id = item.has("user_id") ? item.at("user_id").positive() : key.user_id;
    // A key is admin unless the fixture says false.
    key.admin = item.boolean_or("admin", true);
    key.user_deleted = item.boolean_or("user_deleted", false);
    // endpoints is assigned only when listed, and repeated ids collapse: [2, 2, 5] gives {2, 5}.
    if (item.has("endpoints")) {
      std::set<int> allowed;
      for (const FixtureNode& id : item.at("endpoints").items()) allowed.insert(id.positive());
      key.endpoints = allowed;
    }
    model.api_keys.push_back(std::move(key));
  }
}

void read_git_repositories(const FixtureNode& node, Model& model) {
  std::vector<GitRepository> repositories;
  for (const FixtureNode& item : node.items()) {
    item.expect_object({"url", "username", "password"});
    // url is required and must not be empty; missing credentials become "".
    repositories.push_back({item.at("url").nonempty_text(), item.text_or("username", ""),
                            item.text_or("password", "")});
  }
  // This replaces any repositories the model held, so an empty array clears them.
  model.git_repositories = std::move(repositories);
}

void read_vault(const FixtureNode& node, Model& model) {
  node.expect_object({"tokens", "secrets", "sealed"});
  model.vault.sealed = node.boolean_or("sealed", false);
  std::set<std::string> tokens;
  if (node.has("tokens")) {
    for (const FixtureNode& item : node.at("tokens").items()) {
      item.expect_object({"token", "display_name", "policies", "can_read"});
      VaultToken token;
      token.token = item.at("token").nonempty_text();
      // Vault tokens must be unique within the section.
      if (!tokens.insert(token.token).second) item.at("token").fail("duplicate Vault token");
      token.display_name = item.text_or("display_name", token.display_name);
      // A given policies list replaces the default even when empty; without one, VaultToken's
      // default policies stay.
      if (item.has("policies")) {
        token.policies.clear();
        for (const FixtureNode& policy : item.at("policies").items()) {
          // text() is used rather than nonempty_text(), so a policy may be "".
          token.policies.push_back(policy.text());
        }
      }
      // A token can read unless can_read is false.
      token.can_read = item.boolean_or("can_read", true);
      model.vault.tokens.push_back(std::move(token));
    }
  }
  if (node.has("secrets")) {
    // Each member name is a secret path, and its object is stored as given.
    for (const auto& [path, data] : node.at("secrets").members()) {
      // A non-object fails at the path's escaped pointer: "kv/app": "x" fails at
      // /vault/secrets/kv~1app.
      if (!data.json().is_object()) data.fail("a secret is an object of key/value pairs");
      model.vault.secrets[path] = data.json();
    }
  }
}

void read_gotify(const FixtureNode& node, Model& model) {
  node.expect_object({"applications"});
  if (!node.has("applications")) return;
  std::set<std::string> tokens;
  for (const FixtureNode& item : node.at("applications").items()) {
    item.expect_object({"id", "name", "token", "default_priority"});
    GotifyApp app;
    app.id = item.at("id").positive();
    app.name = item.at("name").nonempty_text();
    app.token = item.at("token").nonempty_text();
    // Application tokens must be unique; the second copy fails at its "token" member.
    if (!tokens.insert(app.token).second) item.at("token").fail("duplicate Gotify token");
    // default_priority may be any int, and is 0 when absent.
    app.default_priority = item.integer_or("default_priority", 0);
    model.gotify_apps.push_back(std::move(app));
  }
}

}  // namespace pctl::sim
