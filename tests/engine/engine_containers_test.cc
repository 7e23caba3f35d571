// The container actions of portainerctl against a real Docker Engine: what the tool prints, and
// what the engine holds afterwards.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "command_lines.h"
#include "engine_fixture.h"

namespace pctl::testing {
namespace {

using EngineContainersTest = EngineProductTest;
using States = std::map<std::string, std::string>;

// The text and --json listings must both name the workload's three containers in the same order.
TEST_F(EngineContainersTest, ListContainersShowsTheEngineContainers) {
  const RunResult text = run({"-a", "list_containers", "-t", "portainer", "-e", kEndpoint});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(action_output(text),
            "Endpoint down\nGetting containers\npihole-pihole-1\nnginx-proxy-1\nnginx-web-1\n");

  const RunResult json =
      run({"-a", "list_containers", "-t", "portainer", "-e", kEndpoint, "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const std::string out = action_output(json);
  // Parsing starts at the first '[' so that the lines printed before the JSON array are skipped.
  const nlohmann::json listed = nlohmann::json::parse(out.substr(out.find('[')));
  EXPECT_EQ(listed, nlohmann::json::parse(R"([{"Name":"pihole-pihole-1"},
      {"Name":"nginx-proxy-1"},{"Name":"nginx-web-1"}])"));
}

// Stops nginx's two containers twice and then starts them; pihole is never touched and stays
// running throughout.
TEST_F(EngineContainersTest, StopTwiceThenStartAStack) {
  const std::string stopping =
      "Stopping containers on vm01\n    > Stopping nginx-proxy-1\n    > Stopping nginx-web-1\n";
  const RunResult stop =
      run({"-a", "stop_containers", "-t", "portainer", "-e", kEndpoint, "-s", "nginx"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  // The sort puts the two "    > " lines in a fixed order, since their workers print them in
  // whichever order they finish.
  EXPECT_EQ(with_commands_sorted(action_output(stop)), "Endpoint down\n" + stopping);
  EXPECT_EQ(engine_container_states(), (States{{"nginx-proxy-1", "exited"},
                                               {"nginx-web-1", "exited"},
                                               {"pihole-pihole-1", "running"}}));

  // Stopped already: the engine answers 304, and the tool reports them as it did the first time.
  sim().clear_journal();
  // The journal was cleared just before this run, so container_calls sees only the second stop's
  // requests, and both of them must show 304.
  const RunResult again =
      run({"-a", "stop_containers", "-t", "portainer", "-e", kEndpoint, "-s", "nginx"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(with_commands_sorted(action_output(again)), "Endpoint down\n" + stopping);
  EXPECT_EQ(
      container_calls("/stop"),
      (std::vector<std::string>{"POST /api/endpoints/2/docker/containers/nginx-proxy-1/stop 304",
                                "POST /api/endpoints/2/docker/containers/nginx-web-1/stop 304"}));

  const RunResult start =
      run({"-a", "start_containers", "-t", "portainer", "-e", kEndpoint, "-s", "nginx"});
  EXPECT_EQ(start.exit_code, 0) << start.err;
  // Starting prints "Starting containers" without the endpoint's name, whereas stopping prints "on
  // vm01".
  EXPECT_EQ(with_commands_sorted(action_output(start)),
            "Endpoint down\nStarting containers\n    > Starting nginx-proxy-1\n"
            "    > Starting nginx-web-1\n");
  EXPECT_EQ(engine_container_states(), (States{{"nginx-proxy-1", "running"},
                                               {"nginx-web-1", "running"},
                                               {"pihole-pihole-1", "running"}}));
}

}  // namespace
}  // namespace pctl::testing
