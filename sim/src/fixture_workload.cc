// Fixture sections: images, catalogue, endpoints and their containers, stacks.
#include <algorithm>
#include <set>

#include "deploy.h"
#include "fixture_sections.h"
#include "go_json.h"
#include "text_util.h"

namespace pctl::sim {
namespace {

// Converts the text through parse_image_status; a text it does not recognise fails at this node,
// and the message lists the accepted names.
ImageStatus read_status(const FixtureNode& node) {
  auto status = parse_image_status(node.text());
  if (!status) {
    node.fail("unknown image status '" + node.text() +
              "' (known: updated, outdated, skipped, processing, preparing, error, "
              "registry_failure)");
  }
  return *status;
}

// Matching is exact, so only these six lower-case names pass; "Running" or "stopped" fails at this
// node.
std::string read_container_state(const FixtureNode& node) {
  static const std::set<std::string> kStates = {"created",    "running", "paused",
                                                "restarting", "exited",  "dead"};
  std::string state = node.text();
  if (!kStates.count(state)) {
    node.fail("unknown container state '" + state +
              "' (known: created, running, paused, restarting, exited, dead)");
  }
  return state;
}

// An empty string passes unchecked and means no webhook. Any other text must pass parse_uuid, but
// the text is returned as written, not in canonical form, so a braced or upper-case UUID stays
// that way; check_stack_unique compares webhooks lower-cased.
std::string read_webhook(const FixtureNode& node) {
  std::string text = node.text();
  std::string canonical;
  std::string error;
  if (!text.empty() && !parse_uuid(text, canonical, error)) node.fail("not a UUID: " + error);
  return text;
}

// Exactly 64 characters, each 0-9 or a-f; upper-case hex or a short id fails.
std::string read_hex_id(const FixtureNode& node) {
  std::string id = node.text();
  const bool hex = id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) node.fail("a container id is 64 lowercase hex digits");
  return id;
}

// Name and image are required and non-empty; every other member is optional, and when absent the
// field keeps StackService's default. Zero replicas pass; negative ones fail.
StackService read_stack_service(const FixtureNode& node) {
  node.expect_object(
      {"name", "image", "replicas", "image_status", "state", "service_id", "container_id"});
  StackService service;
  service.name = node.at("name").nonempty_text();
  service.image = node.at("image").nonempty_text();
  if (node.has("replicas")) {
    service.replicas = node.at("replicas").integer();
    if (service.replicas < 0) node.at("replicas").fail("must not be negative");
  }
  if (node.has("image_status")) service.image_status = read_status(node.at("image_status"));
  if (node.has("state")) service.state = read_container_state(node.at("state"));
  service.service_id = node.text_or("service_id", "");
  if (node.has("container_id")) service.container_id = read_hex_id(node.at("container_id"));
  return service;
}

std::vector<StackService> read_services(const FixtureNode& list) {
  std::vector<StackService> services;
  std::set<std::string> names;
  for (const FixtureNode& item : list.items()) {
    StackService service = read_stack_service(item);
    // The second service with an already used name fails at its own "name" member, so the error
    // points at the later entry.
    if (!names.insert(service.name).second) {
      item.at("name").fail("duplicate service name '" + service.name + "'");
    }
    services.push_back(std::move(service));
  }
  return services;
}

Container read_container(const FixtureNode& node, Model& model, std::int64_t created) {
  node.expect_object(
      {"name", "image", "state", "id", "labels", "image_status", "command", "exit_code"});
  std::string name = node.at("name").nonempty_text();
  // A leading '/' is dropped, so "/web" and "web" count as the same name in read_endpoint's
  // duplicate check.
  if (name.front() == '/') name.erase(0, 1);
  Labels labels;
  if (node.has("labels")) {
    for (const auto& [key, value] : node.at("labels").members()) labels[key] = value.text();
  }
  // make_container builds the container from the model; the id and state members below override
  // its values only when the fixture gives them.
  Container container =
      make_container(model, name, node.at("image").nonempty_text(), std::move(labels), created);
  if (node.has("id")) container.id = read_hex_id(node.at("id"));
  if (node.has("state")) container.state = read_container_state(node.at("state"));
  // Without an explicit image_status, registry_status looks the image up in the model. image_id is
  // derived only after the status is settled, because it depends on it.
  container.image_status = node.has("image_status") ? read_status(node.at("image_status"))
                                                    : registry_status(model, container.image);
  container.image_id = image_id_for(container.image, container.image_status);
  container.command = node.text_or("command", "");
  container.exit_code = node.integer_or("exit_code", 0);
  return container;
}

// A null member yields null, meaning the stack has no auto update. Otherwise the object uses the
// capitalised member names shown, with JobID always empty. A missing webhook becomes "", which
// check_stack_unique skips.
Json auto_update_json(const FixtureNode& node) {
  if (node.json().is_null()) return nullptr;
  node.expect_object({"webhook", "interval", "force_update", "force_pull_image"});
  const std::string webhook = node.has("webhook") ? read_webhook(node.at("webhook")) : "";
  return Json{{"Interval", node.text_or("interval", "")},
              {"Webhook", webhook},
              {"JobID", ""},
              {"ForceUpdate", node.boolean_or("force_update", false)},
              {"ForcePullImage", node.boolean_or("force_pull_image", false)}};
}

// Authentication stays null unless a username is given; it then carries that name, an empty
// password and credential id 0. ConfigFilePath defaults to |entry_point|, so read_stack must
// settle the entry point before calling this. ConfigHash takes a value from model.ids.hex40() on
// each call.
Json git_config_json(const FixtureNode& node, Model& model, const std::string& entry_point) {
  if (node.json().is_null()) return nullptr;
  node.expect_object({"url", "reference", "config_file", "username", "tls_skip_verify"});
  Json authentication = nullptr;
  if (node.has("username")) {
    authentication = {
        {"Username", node.at("username").text()}, {"Password", ""}, {"GitCredentialID", 0}};
  }
  return Json{{"URL", node.at("url").nonempty_text()},
              {"ReferenceName", node.text_or("reference", "")},
              {"ConfigFilePath", node.text_or("config_file", entry_point)},
              {"Authentication", authentication},
              {"ConfigHash", model.ids.hex40()},
              {"TLSSkipVerify", node.boolean_or("tls_skip_verify", false)}};
}

}  // namespace

// The id must be positive. status defaults to 1 and must be 1 or 2. type defaults to 2 and must
// lie in 1..7.
Endpoint read_endpoint(const FixtureNode& node, Model& model, std::int64_t created) {
  node.expect_object(
      {"id", "name", "status", "type", "url", "swarm", "docker_version", "containers", "secrets"});
  Endpoint endpoint;
  endpoint.id = node.at("id").positive();
  endpoint.name = node.at("name").nonempty_text();
  endpoint.status = node.integer_or("status", 1);
  if (endpoint.status != 1 && endpoint.status != 2) {
    node.at("status").fail("an endpoint status is 1 (up) or 2 (down)");
  }
  endpoint.type = node.integer_or("type", 2);
  if (endpoint.type < 1 || endpoint.type > 7) node.at("type").fail("an endpoint type is 1 to 7");
  endpoint.url = node.text_or("url", endpoint.type == 1
                                         ? "unix:///var/run/docker.sock"
                                         : "tcp://10.0.0." + std::to_string(endpoint.id) + ":9001");
  // Without the member, docker_version keeps the value Endpoint starts with.
  endpoint.docker_version = node.text_or("docker_version", endpoint.docker_version);
  if (node.has("swarm")) {
    const FixtureNode swarm = node.at("swarm");
    swarm.expect_object({"cluster_id", "node_id", "role"});
    SwarmMembership membership;
    membership.cluster_id = swarm.at("cluster_id").nonempty_text();
    // node_id defaults to a new value from model.ids.swarm_id(). role defaults to manager and must
    // be manager or worker.
    membership.node_id = swarm.text_or("node_id", model.ids.swarm_id());
    const std::string role = swarm.text_or("role", "manager");
    if (role != "manager" && role != "worker") swarm.at("role").fail("a role is manager or worker");
    membership.manager = role == "manager";
    endpoint.swarm = membership;
  }
  // Container names are unique only within this endpoint; clashes with stack containers are caught
  // later, in deploy_workload.
  std::set<std::string> names;
  if (node.has("containers")) {
    for (const FixtureNode& item : node.at("containers").items()) {
      Container container = read_container(item, model, created);
      if (!names.insert(container.name).second) {
        item.at("name").fail("duplicate container name '" + container.name + "'");
      }
      endpoint.containers.push_back(std::move(container));
    }
  }
  if (node.has("secrets")) {
    // The swarm member is read above, before this point, so swarm_manager() already reflects it
    // when the secrets are checked.
    if (!endpoint.swarm_manager()) node.at("secrets").fail("secrets need a Swarm manager endpoint");
    for (const FixtureNode& item : node.at("secrets").items()) {
      item.expect_object({"name", "id"});
      Secret secret;
      secret.name = item.at("name").nonempty_text();
      // Each secret without an id takes a new one from model.ids; every secret gets the fixture's
      // start time and a data size of 16.
      secret.id = item.text_or("id", model.ids.swarm_id());
      secret.created = created;
      secret.data_size = 16;
      endpoint.secrets.push_back(std::move(secret));
    }
  }
  return endpoint;
}

Stack read_stack(const FixtureNode& node, Model& model, std::int64_t created) {
  node.expect_object({"id", "name", "endpoint", "type", "status", "swarm_id", "entry_point", "env",
                      "git", "auto_update", "webhook", "created_by", "creation_date",
                      "additional_files", "services"});
  Stack stack;
  stack.id = node.at("id").positive();
  stack.name = node.at("name").nonempty_text();
  // A name that normalize_stack_name would change is rejected rather than normalised, so the
  // fixture must already give the normalised spelling.
  if (normalize_stack_name(stack.name) != stack.name) {
    node.at("name").fail(
        "Portainer keeps stack names normalised: lower case letters, digits, "
        "'-' and '_' only");
  }
  stack.endpoint_id = node.at("endpoint").positive();
  // The endpoint must already be in the model, so endpoints have to be read before stacks.
  const Endpoint* endpoint = model.endpoint(stack.endpoint_id);
  if (endpoint == nullptr) {
    node.at("endpoint").fail("no endpoint with id " + std::to_string(stack.endpoint_id));
  }
  const std::string type = node.text_or("type", "compose");
  if (type != "swarm" && type != "compose")
    node.at("type").fail("a stack type is swarm or compose");
  stack.type = type == "swarm" ? StackType::kSwarm : StackType::kCompose;
  // A Swarm stack needs a manager endpoint; swarm_id defaults to that endpoint's cluster id. The
  // default entry point for a stack named "shop" is "__swarm/shop/shop-swarm.yml" for Swarm and
  // "shop/docker-compose.yml" for compose.
  if (stack.type == StackType::kSwarm) {
    if (!endpoint->swarm_manager()) {
      node.at("type").fail("a Swarm stack needs an endpoint that is a Swarm manager");
    }
    stack.swarm_id = node.text_or("swarm_id", endpoint->swarm->cluster_id);
    stack.entry_point = "__swarm/" + stack.name + "/" + stack.name + "-swarm.yml";
  } else {
    stack.entry_point = stack.name + "/docker-compose.yml";
  }
  // An explicit entry_point replaces the default before git_config_json runs, so the git
  // ConfigFilePath default follows it.
  stack.entry_point = node.text_or("entry_point", stack.entry_point);
  stack.status = node.integer_or("status", 1);
  if (stack.status != 1 && stack.status != 2) {
    node.at("status").fail("a stack status is 1 (active) or 2 (inactive)");
  }
  if (node.has("env")) {
    for (const FixtureNode& item : node.at("env").items()) {
      item.expect_object({"name", "value"});
      // Both name and value are required, but either may be empty text.
      stack.env.push_back({{"name", item.at("name").text()}, {"value", item.at("value").text()}});
    }
  }
  stack.git_config =
      node.has("git") ? git_config_json(node.at("git"), model, stack.entry_point) : Json(nullptr);
  stack.auto_update =
      node.has("auto_update") ? auto_update_json(node.at("auto_update")) : Json(nullptr);
  if (node.has("webhook")) stack.webhook = read_webhook(node.at("webhook"));
  stack.created_by = node.text_or("created_by", stack.created_by);
  // When creation_date is absent it falls back to the fixture's start time |created|.
  stack.creation_date = node.has("creation_date") ? node.at("creation_date").integer() : created;
  if (node.has("additional_files")) {
    for (const FixtureNode& file : node.at("additional_files").items()) {
      stack.additional_files.push_back(file.text());
    }
  }
  if (node.has("services")) stack.services = read_services(node.at("services"));
  // Each stack read takes the next number from the model's counter and advances it.
  stack.resource_control_id = model.next_resource_control_id++;
  return stack;
}

// Compares only against model.stacks, so the caller must run this before adding |stack| to the
// model.
void check_stack_unique(const FixtureNode& node, const Stack& stack, const Model& model,
                        std::set<std::string>& webhooks) {
  for (const Stack& other : model.stacks) {
    if (other.id == stack.id) node.at("id").fail("duplicate stack id " + std::to_string(stack.id));
    if (other.endpoint_id == stack.endpoint_id && other.name == stack.name) {
      node.at("name").fail("endpoint " + std::to_string(stack.endpoint_id) +
                           " already has a stack named '" + stack.name + "'");
    }
  }
  // Both the auto-update webhook and the stack webhook join the shared set, lower-cased, and empty
  // ones are skipped. Because the auto-update webhook is inserted first, a stack that repeats the
  // same UUID in both places fails at its "webhook" member.
  std::vector<std::pair<std::string, std::string>> hooks;
  if (stack.auto_update.is_object()) {
    hooks.emplace_back("auto_update", stack.auto_update["Webhook"].get<std::string>());
  }
  hooks.emplace_back("webhook", stack.webhook);
  for (const auto& [member, hook] : hooks) {
    if (!hook.empty() && !webhooks.insert(to_lower(hook)).second) {
      node.at(member).fail("webhook " + hook + " is already used by another stack");
    }
  }
}

// read_stack already checked that the endpoint exists, which is what the dereference relies on.
// After deploy_stack, every container name on the whole endpoint is checked, so a stack container
// that clashes with a fixture container or with another stack's container fails, and the error is
// reported at this stack's "services" member.
void deploy_workload(const FixtureNode& node, Model& model, Stack& stack, std::int64_t created) {
  Endpoint& endpoint = *model.endpoint_of(stack);
  deploy_stack(model, endpoint, stack, created);
  std::set<std::string> names;
  for (const Container& container : endpoint.containers) {
    if (!names.insert(container.name).second) {
      node.at("services")
          .fail("its container '" + container.name +
                "' has the name of another container of endpoint " + std::to_string(endpoint.id));
    }
  }
}

void read_images(const FixtureNode& node, Model& model) {
  // Each member maps an image name to its status; assignment overwrites any entry already present
  // in model.images.
  for (const auto& [image, status] : node.members()) model.images[image] = read_status(status);
}

void read_catalogue(const FixtureNode& node, Model& model) {
  for (const auto& [name, services] : node.members()) {
    // Service names must be unique within each catalogue entry, not across entries.
    model.catalogue[name] = read_services(services);
  }
}

}  // namespace pctl::sim
