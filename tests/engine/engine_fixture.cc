#include "engine_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pctl::testing {
namespace {

void create_container(const ComposeContainer& container) {
  const nlohmann::json config = {
      {"Image", engine_environment().image()},
      {"Cmd", {"sleep", "3600"}},
      {"Labels",
       {{"com.docker.compose.project", container.stack},
        {"com.docker.compose.service", container.service}}},
      // busybox sleep as PID 1 ignores SIGTERM: with an init a stop takes a fraction of a second.
      {"HostConfig", {{"Init", true}}}};
  const sim::EngineAnswer created =
      engine_call("POST", "/containers/create?name=" + container.name(), config.dump());
  ASSERT_EQ(created.status, 201) << container.name() << ": " << created.body;
}

}  // namespace

const std::vector<ComposeContainer>& engine_containers() {
  static const std::vector<ComposeContainer> containers = {
      {"pihole", "pihole"}, {"nginx", "web"}, {"nginx", "proxy"}};
  return containers;
}

void EngineProductTest::SetUp() {
  ProductTest::SetUp();
  const EngineEnvironment& engine = engine_environment();
  if (!engine.unavailable().empty()) GTEST_SKIP() << engine.unavailable();

  static bool created = false;
  if (!created) {
    for (const ComposeContainer& container : engine_containers()) {
      ASSERT_NO_FATAL_FAILURE(create_container(container));
    }
    created = true;
  }
  for (const ComposeContainer& container : engine_containers()) {
    const int status = engine_call("POST", "/containers/" + container.name() + "/start").status;
    ASSERT_TRUE(status == 204 || status == 304) << container.name() << ": " << status;
  }

  SimOptions options = sim_options();
  for (const std::string& endpoint : engine_endpoints()) {
    options.extra_args.insert(options.extra_args.end(),
                              {"--engine", endpoint + "=" + engine.docker_host()});
  }
  sim_ = std::make_unique<SimProcess>(options);
}

std::vector<std::string> EngineProductTest::container_calls(const std::string& verb) {
  std::vector<std::string> calls;
  for (const auto& entry : sim().journal("portainer")) {
    const std::string path = entry["path"].get<std::string>();
    if (path.rfind("/api/endpoints/2/docker/containers/", 0) != 0) continue;
    if (path.size() < verb.size() || path.compare(path.size() - verb.size(), verb.size(), verb))
      continue;
    calls.push_back(entry["method"].get<std::string>() + " " + path + " " +
                    std::to_string(entry["status"].get<int>()));
  }
  // The tool sends a stack's requests in parallel.
  std::sort(calls.begin(), calls.end());
  return calls;
}

}  // namespace pctl::testing
