#pragma once

// The image update actions against a real engine: the demo fixture's m-s (a Swarm manager with
// Swarm stacks and the compose stack grafana) and vm01 (compose stacks) both have the suite's
// engine behind them; each test brings its own images, containers and services and removes them
// when it ends.

#include <httplib.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_workload.h"

namespace pctl::testing {

class EngineMaintenanceTest : public EngineProductTest {
 protected:
  static constexpr const char* kSwarmEndpoint = "m-s";

  /// The demo fixture with m-s and vm01 on the engine, and nothing deployed for them.
  SimOptions engine_sim_options() override {
    SimOptions options = sim_options();
    for (const std::string endpoint : {kEndpoint, kSwarmEndpoint}) {
      options.extra_args.insert(options.extra_args.end(),
                                {"--engine", endpoint + "=" + engine_environment().docker_host()});
    }
    return options;
  }

  /// Runs portainerctl with the primary site and these arguments.
  RunResult run_action(std::vector<std::string> args) {
    args.insert(args.begin(), {"-t", "portainer"});
    return run(args);
  }

  /// Sends a request to the simulator's Portainer API (a path under /api) with the demo
  /// administrator's key; |json_body| goes with a POST.
  httplib::Result portainer_request(const std::string& method, const std::string& path,
                                    const std::string& json_body = "") {
    const std::string url = sim().portainer_url();  // http://127.0.0.1:PORT/api
    httplib::Client client(url.substr(0, url.size() - std::string("/api").size()));
    const httplib::Headers key{{"X-API-Key", "ptr_ZGVtby1hZG1pbi1rZXktcG9ydGFpbmVyLXNpdGUtMDE="}};
    const std::string target = "/api" + path;
    if (method == "GET") return client.Get(target.c_str(), key);
    return client.Post(target.c_str(), key, json_body, "application/json");
  }

  EngineWorkload workload_;
};

}  // namespace pctl::testing
