// The update and bulk actions ask for their image statuses and container lists several at a
// time, and nothing a user or a log reader sees depends on it: with slow, failing, dropped and
// malformed answers among them, a run prints and logs what a run with PORTAINERCTL_JOBS=1 does.

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

using Json = nlohmann::json;

class ParallelActionsTest : public ProductTest {
 protected:
  struct Outcome {
    RunResult result;
    std::string log;
    std::vector<std::string> changes;  // the requests that change something, in their order
    int most_in_flight = 0;            // of the image statuses and per-stack container lists
  };

  Outcome run_with_jobs(const std::vector<std::string>& args, const std::vector<Json>& faults,
                        const std::string& jobs) {
    sim().reset();
    for (const Json& fault : faults) sim().add_fault(fault);
    Environment env = environment();
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    if (!jobs.empty()) env["PORTAINERCTL_JOBS"] = jobs;
    std::filesystem::remove(log_path());
    std::filesystem::remove(config_path());
    std::vector<std::string> argv = args;
    argv.insert(argv.end(), {"-t", "portainer", "--timeout", "5"});
    Outcome outcome{run(argv, env), log_messages(), {}};
    std::vector<std::pair<std::int64_t, int>> events;
    for (const Json& entry : sim().journal("portainer")) {
      const std::string path = entry["path"].get<std::string>();
      if (entry["method"] != "GET")
        outcome.changes.push_back(entry["method"].get<std::string>() + " " + path);
      if (path.find("_status") == std::string::npos && path.find("filters=") == std::string::npos) {
        continue;
      }
      events.emplace_back(entry["start_us"].get<std::int64_t>(), 1);
      events.emplace_back(entry["end_us"].get<std::int64_t>(), -1);
    }
    std::sort(events.begin(), events.end());
    int current = 0;
    for (const auto& [time, step] : events) {
      outcome.most_in_flight = std::max(outcome.most_in_flight, current += step);
    }
    return outcome;
  }

  /// The log's messages without their time stamps.
  std::string log_messages() const {
    static const std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M : )",
                                  std::regex::multiline);
    return std::regex_replace(read(log_path()), stamp, "");
  }

  /// The ids of the offered containers of endpoint |endpoint| (or of its services), in the
  /// simulator's order.
  std::vector<std::string> ids_of(int endpoint, const std::string& kind) {
    std::vector<std::string> ids;
    const Json state = sim().state();
    for (const Json& record : state["endpoints"]) {
      if (record["Id"] != endpoint || !record.contains(kind)) continue;
      for (const Json& item : record[kind]) {
        if (kind == "containers") {
          const std::string name = item["Names"][0].get<std::string>();
          if (name.find('.') != std::string::npos || name.starts_with("/runner-")) continue;
          ids.push_back(item["Id"].get<std::string>());
        } else {
          ids.push_back(item["ID"].get<std::string>());
        }
      }
    }
    return ids;
  }
};

/// Faults on the paths |path_of(i)| of the first items: item 0 slow (later answers arrive
/// first), 1 a server error, 2 dropped, 3 a malformed body; every answer a little late.
std::vector<Json> mixed_faults(const std::function<std::string(std::size_t)>& path_of,
                               const std::string& every) {
  return {
      {{"path", path_of(0)}, {"delay_ms", 300}},
      {{"path", path_of(1)}, {"status", 500}, {"body", R"({"message":"registry says no"})"}},
      {{"path", path_of(2)}, {"drop", true}},
      {{"path", path_of(3)}, {"status", 200}, {"body", R"({"Status": )"}},
      {{"path", every}, {"delay_ms", 30}},
  };
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ParallelActionsTest, EveryActionReadsAsOneAtATimeUnderFaults) {
  const auto stack_status = [](std::size_t i) {
    return "/api/stacks/" + std::to_string(i + 1) + "/images_status";
  };
  const std::vector<std::string> containers = ids_of(2, "containers");
  const std::vector<std::string> services = ids_of(1, "services");
  ASSERT_GE(containers.size(), 6u);
  ASSERT_GE(services.size(), 5u);
  // The malformed answer ends an update run; it comes late, after answers already fetched.
  const auto container_status = [&](std::size_t i) {
    return "/api/docker/2/containers/" + containers.at(i < 3 ? i : containers.size() - 3) +
           "/image_status";
  };
  const auto service_status = [&](std::size_t i) {
    return "/api/docker/1/services/" + services.at(i < 3 ? i : services.size() - 2) +
           "/image_status";
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<Json> faults;
    std::string shown;                     // a line the run must print
    bool pool_lines_in_any_order = false;  // the stops run 10 at a time, as always
  };
  const Case cases[] = {
      {{"-a", "update_status", "-e", "m-s", "-s", "all"},
       mixed_faults(stack_status, "/api/stacks/*/images_status"),
       "image status: Empty reply"},
      {{"-a", "refresh_status"},
       mixed_faults(stack_status, "/api/stacks/*/images_status"),
       ": no answer to the refresh: Empty reply"},
      {{"-a", "update_containers", "-e", "vm01", "--service-id", "all"},
       mixed_faults(container_status, "/api/docker/**"),
       "Error restarting service: "},
      {{"-a", "update_service", "-e", "m-s", "--service-id", "all", "--update"},
       mixed_faults(service_status, "/api/docker/**"),
       "Error restarting service: "},
      {{"-a", "stop_containers", "-e", "vm01", "-s", "all"},
       {{{"path", "/api/endpoints/2/docker/containers/json"}, {"delay_ms", 30}}},
       "    > Stopping ",
       true},
      {{"-a", "start_containers", "-e", "vm01", "-s", "all"},
       {{{"path", "/api/endpoints/2/docker/containers/json"}, {"delay_ms", 30}}},
       "    > Starting ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome one = run_with_jobs(c.args, c.faults, "1");
    const Outcome ahead = run_with_jobs(c.args, c.faults, "");
    EXPECT_EQ(ahead.result.exit_code, one.result.exit_code) << ahead.result.err;
    // A failed item's line may be on standard error.
    EXPECT_NE((one.result.out + one.result.err).find(c.shown), std::string::npos)
        << one.result.out << one.result.err;
    EXPECT_EQ(one.most_in_flight, 1);
    EXPECT_GT(ahead.most_in_flight, 1);
    if (c.pool_lines_in_any_order) {
      EXPECT_EQ(sorted_lines(ahead.result.out), sorted_lines(one.result.out));
      EXPECT_EQ(sorted_lines(ahead.log), sorted_lines(one.log));
      EXPECT_EQ(sorted_lines(ahead.result.err), sorted_lines(one.result.err));
    } else {
      EXPECT_EQ(ahead.result.out, one.result.out);
      EXPECT_EQ(ahead.log, one.log);
      EXPECT_EQ(ahead.result.err, one.result.err);
      EXPECT_EQ(ahead.changes, one.changes);
    }
  }
}

}  // namespace
}  // namespace pctl::testing
