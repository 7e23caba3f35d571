/*
 * Turns fixture text into a Model. parse_fixture_text maps nlohmann's syntax errors to a placed
 * FixtureError, read_fixture_file feeds it a file, and build_model walks the sections in a fixed
 * order. The id source is seeded first, and endpoints are read before stacks, so read_stack,
 * check_stack_unique and deploy_workload receive a model already holding them. Endpoints and
 * stacks are sorted by id once read.
 */
#include "fixture.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "fixture_sections.h"

namespace pctl::sim {
namespace {

constexpr std::int64_t kFixtureAge = 2 * 3600;  // fixture workloads have been up for 2 hours

}  // namespace

Json parse_fixture_text(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 3, column 5: ...".
    std::string message = e.what();
    const std::string marker = "parse error at ";
    const std::size_t at = message.find(marker);
    if (at != std::string::npos) message = message.substr(at + marker.size());
    const std::size_t colon = message.find(": ");
    if (colon == std::string::npos) throw FixtureError("/", message);
    throw FixtureError(message.substr(0, colon), message.substr(colon + 2));
  }
}

Json read_fixture_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FixtureError("/", "cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_fixture_text(text.str());
}

Model build_model(const Json& fixture, std::int64_t now) {
  const FixtureNode root(fixture, "");
  // Any top-level member not named here fails before any section is read.
  root.expect_object({"description", "seed", "portainer", "images", "catalogue", "git_repositories",
                      "endpoints", "stacks", "vault", "gotify"});
  Model model;
  // A missing seed uses 1.
  model.ids =
      IdSource(root.has("seed") ? static_cast<std::uint64_t>(root.at("seed").integer()) : 1);
  // Every workload in the fixture is dated two hours before |now|.
  const std::int64_t created = now - kFixtureAge;
  if (root.has("portainer")) read_portainer(root.at("portainer"), model);
  if (root.has("images")) read_images(root.at("images"), model);
  if (root.has("catalogue")) read_catalogue(root.at("catalogue"), model);
  if (root.has("git_repositories")) read_git_repositories(root.at("git_repositories"), model);
  if (root.has("endpoints")) {
    for (const FixtureNode& item : root.at("endpoints").items()) {
      Endpoint endpoint = read_endpoint(item, model, created);
      // The check runs against endpoints already pushed, so the second of two equal ids fails at
      // its own "id" member.
      if (model.endpoint(endpoint.id) != nullptr) {
        item.at("id").fail("duplicate endpoint id " + std::to_string(endpoint.id));
      }
      model.endpoints.push_back(std::move(endpoint));
    }
    std::sort(model.endpoints.begin(), model.endpoints.end(),
              [](const Endpoint& a, const Endpoint& b) { return a.id < b.id; });
  }
  if (root.has("stacks")) {
    // webhooks persists across the loop, so each stack's check sees the webhooks of the stacks
    // before it.
    std::set<std::string> webhooks;
    for (const FixtureNode& item : root.at("stacks").items()) {
      Stack stack = read_stack(item, model, created);
      check_stack_unique(item, stack, model, webhooks);
      // next_stack_id ends one past the highest id read, whatever the order: ids 7 then 3 give 8.
      model.next_stack_id = std::max(model.next_stack_id, stack.id + 1);
      model.stacks.push_back(std::move(stack));
      // deploy_workload gets the stack as stored in the model, taken after the push.
      Stack& added = model.stacks.back();
      // Only stacks with status 1 get a deployed workload.
      if (added.status == 1) deploy_workload(item, model, added, created);
    }
    std::sort(model.stacks.begin(), model.stacks.end(),
              [](const Stack& a, const Stack& b) { return a.id < b.id; });
  }
  if (root.has("vault")) read_vault(root.at("vault"), model);
  if (root.has("gotify")) read_gotify(root.at("gotify"), model);
  return model;
}

}  // namespace pctl::sim
