// The update and bulk actions ask for their read-only answers ahead, PORTAINERCTL_JOBS at a time,
// and deal with them in order: whatever the answers (good, slow, failing, dropped, malformed),
// every line, log record and changing request is the one a run with one job makes. Run under
// ThreadSanitizer with the other parallel tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "util/text.h"

namespace pctl {
namespace {

using testing::FakeHttp;

constexpr const char* kStatusBase = "http://pt.test/api";
constexpr const char* kGotify = "http://gotify.test/message";

std::string url(const std::string& path) { return kStatusBase + path; }

/// How an answer comes.
enum class Answer {
  kCurrent,
  kOutdated,
  kSlowCurrent,
  kSlowOutdated,
  kNoRegistry,
  kRefused,
  kDropped,
  kNoStatus,
  kMalformed
};

void answer(FakeHttp& http, const std::string& method, const std::string& path, Answer kind) {
  using namespace std::chrono_literals;
  auto& expectation = http.expect(method, url(path)).repeatedly();
  switch (kind) {
    case Answer::kCurrent:
      expectation.reply(200, R"({"Status":"updated","Message":""})");
      return;
    case Answer::kOutdated:
      expectation.reply(200, R"({"Status":"outdated","Message":""})");
      return;
    case Answer::kSlowCurrent:
    case Answer::kSlowOutdated:
      // Later answers come first: the slow one is still waited for, in its place.
      expectation
          .reply(200, kind == Answer::kSlowCurrent ? R"({"Status":"updated","Message":""})"
                                                   : R"({"Status":"outdated","Message":""})")
          .fail_with([] { std::this_thread::sleep_for(30ms); });
      return;
    case Answer::kNoRegistry:
      expectation.reply(500, R"({"message":"Unable to get the status of this image"})");
      return;
    case Answer::kRefused:
      expectation.reply(403, R"({"message":"Access denied"})");
      return;
    case Answer::kDropped:
      expectation.fail_with([] { throw TransportError("Empty reply from server"); });
      return;
    case Answer::kNoStatus:
      expectation.reply(200, R"({"Message":"no status here"})");
      return;
    case Answer::kMalformed:
      expectation.reply(200, R"({"Status": )");
      return;
  }
}

/// What one run printed, logged and sent after the inventory load.
struct ActionRun {
  std::string out;
  std::string err;
  std::vector<std::string> log;
  std::vector<std::string> requests;
  std::vector<bool> on_caller;  // per request: sent by the thread that runs the action
};

/// A site with the endpoint m-s (1), seven compose stacks s1..s7, a Swarm stack sw, seven
/// containers and seven services; |site| registers the action's own answers. Runs |action| with
/// |jobs| jobs.
ActionRun run(const std::string& jobs, const std::function<void(FakeHttp&)>& site,
              const std::function<std::string(PortainerApi&, Args&)>& action) {
  testing::FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  args.endpoint_id = "m-s";
  fake.env.set("PORTAINER_URL", kStatusBase);
  fake.env.set("GOTIFY_URL", kGotify);
  fake.env.set("GOTIFY_TOKEN", "AbCdEf-123456_7");
  fake.env.set("PORTAINERCTL_JOBS", jobs);
  fake.log.open("portainer.log");
  FakeHttp& http = fake.http;
  http.expect("GET", url("/endpoints"))
      .reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])")
      .repeatedly();
  std::string stacks = R"([{"Id": 20, "Name": "sw", "EndpointId": 1, "Type": 1})";
  for (int i = 1; i <= 7; ++i) {
    stacks += ", {\"Id\": " + std::to_string(i) + ", \"Name\": \"s" + std::to_string(i) +
              "\", \"EndpointId\": 1, \"Type\": 2}";
  }
  http.expect("GET", url("/stacks")).reply(200, stacks + "]").repeatedly();
  std::string containers = "[";
  for (int i = 1; i <= 7; ++i) {
    containers += std::string(i > 1 ? ", " : "") + "{\"Names\": [\"/c" + std::to_string(i) +
                  "\"], \"Id\": \"id" + std::to_string(i) +
                  "\", \"Image\": \"img:" + std::to_string(i) + "\"}";
  }
  http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
      .reply(200, containers + "]")
      .repeatedly();
  http.expect("POST", kGotify).reply(200, "{}").repeatedly();
  site(http);

  PortainerApi client("portainer", args, fake.platform, read_settings(fake.platform.env));
  const std::size_t load_requests = http.request_lines().size();
  fake.out_stream.str("");
  fake.log.records.clear();
  try {
    fake.out_stream << action(client, args);
  } catch (const std::exception& e) {
    fake.err_stream << "thrown: " << e.what() << "\n";
  }
  ActionRun result{fake.out(), fake.err(), fake.log.records, {}, {}};
  const auto lines = http.request_lines();
  const auto threads = http.request_threads();
  for (std::size_t i = load_requests; i < lines.size(); ++i) {
    result.requests.push_back(lines[i]);
    result.on_caller.push_back(threads[i] == std::this_thread::get_id());
  }
  return result;
}

/// The requests of |run| that change something (every one but a GET), in their order.
std::vector<std::string> changing(const ActionRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : run.requests) {
    if (!line.starts_with("GET ")) lines.push_back(line);
  }
  return lines;
}

/// Runs |action| with one job and then, several times, with ten: the same lines, log records and
/// changing requests, each of those from the action's own thread. Returns the one-job run.
ActionRun expect_same_as_one_at_a_time(
    const std::function<void(FakeHttp&)>& site,
    const std::function<std::string(PortainerApi&, Args&)>& action) {
  const ActionRun one = run("1", site, action);
  for (bool on_caller : one.on_caller) EXPECT_TRUE(on_caller);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ActionRun ahead = run("10", site, action);
    EXPECT_EQ(ahead.out, one.out);
    EXPECT_EQ(ahead.err, one.err);
    EXPECT_EQ(ahead.log, one.log);
    EXPECT_EQ(changing(ahead), changing(one));
    bool some_ahead = false;
    for (std::size_t i = 0; i < ahead.requests.size(); ++i) {
      if (!ahead.requests[i].starts_with("GET ")) {
        EXPECT_TRUE(ahead.on_caller[i]) << ahead.requests[i];
      }
      some_ahead = some_ahead || !ahead.on_caller[i];
    }
    EXPECT_TRUE(some_ahead) << "no request was made ahead";
  }
  return one;
}

std::string tally_text(const UpdateTally& tally) {
  std::string text = std::string(tally.completed ? "completed" : "stopped") + ", outdated " +
                     std::to_string(tally.outdated) + ", failed " +
                     std::to_string(tally.failed_checks) + ":";
  for (const UpdateResult& result : tally.results) {
    text += " " + std::string(update_status_name(result.status)) + "/" + result.reason;
  }
  return text + "\n";
}

constexpr Answer kMixed[] = {Answer::kSlowOutdated, Answer::kCurrent,  Answer::kDropped,
                             Answer::kNoRegistry,   Answer::kOutdated, Answer::kRefused,
                             Answer::kNoStatus};

TEST(StatusRunsParallelTest, UpdateStatusPrintsEachStackInOrder) {
  const ActionRun one = expect_same_as_one_at_a_time(
      [](FakeHttp& http) {
        for (int i = 1; i <= 7; ++i) {
          answer(http, "GET", "/stacks/" + std::to_string(i) + "/images_status?refresh=true",
                 i == 6 ? Answer::kMalformed : kMixed[i - 1]);
        }
      },
      [](PortainerApi& client, Args&) {
        UpdateTally tally = client.update_status(
            Key(std::string("m-s")), {"s1", "s2", "ghost", "s3", "s4", "s5", "s6", "s7"});
        return "outdated " + std::to_string(tally.outdated) + ", failed " +
               std::to_string(tally.failed_checks) + "\n";
      });
  EXPECT_NE(one.err.find("Stack not found: ghost"), std::string::npos) << one.err;
  EXPECT_NE(one.out.find("Stack s7 on m-s image status"), std::string::npos) << one.out;
}

TEST(StatusRunsParallelTest, RefreshStatusNamesTheRefreshesThatGotNoAnswer) {
  const ActionRun one = expect_same_as_one_at_a_time(
      [](FakeHttp& http) {
        const Answer kinds[] = {Answer::kSlowCurrent, Answer::kDropped, Answer::kMalformed,
                                Answer::kRefused,     Answer::kCurrent, Answer::kNoRegistry,
                                Answer::kDropped};
        for (int i = 1; i <= 7; ++i) {
          answer(http, "GET", "/stacks/" + std::to_string(i) + "/images_status?refresh=true",
                 kinds[i - 1]);
        }
        answer(http, "GET", "/stacks/20/images_status?refresh=true", Answer::kSlowCurrent);
      },
      [](PortainerApi& client, Args& args) {
        client.refresh_status(args);
        return std::string();
      });
  EXPECT_NE(one.err.find("Stack s7: no answer to the refresh"), std::string::npos) << one.err;
}

/// Every container or service of the site answers as |kinds| says; the outdated ones are
/// recreated or force-updated, the second of them refused.
void container_and_service_answers(FakeHttp& http, const std::vector<Answer>& kinds) {
  std::string services = "[";
  for (int i = 1; i <= 7; ++i) {
    const std::string n = std::to_string(i);
    services += std::string(i > 1 ? ", " : "") + R"({"ID": "sv)" + n +
                R"(", "Spec": {"Name": "svc)" + n +
                R"(", "TaskTemplate": {"ContainerSpec": {"Image": "img:)" + n + R"("}}}})";
    answer(http, "GET", "/docker/1/containers/id" + n + "/image_status?refresh=true", kinds[i - 1]);
    answer(http, "GET", "/docker/1/services/sv" + n + "/image_status?refresh=true", kinds[i - 1]);
    const bool refused = i == 5;
    http.expect("POST", url("/docker/1/containers/id" + n + "/recreate"))
        .reply(refused ? 500 : 200, refused ? R"({"message":"no space left"})" : "{}")
        .repeatedly();
  }
  http.expect("GET", url("/endpoints/1/docker/services")).reply(200, services + "]").repeatedly();
  http.expect("PUT", url("/endpoints/1/forceupdateservice")).reply(200, "{}").repeatedly();
}

TEST(StatusRunsParallelTest, ContainerAndServiceUpdatesDealWithEachAnswerInOrder) {
  // A table of answer mixes; the malformed answer ends the run where it stands, with answers
  // after it already fetched.
  const std::vector<std::vector<Answer>> mixes = {
      {kMixed, kMixed + 7},
      {Answer::kCurrent, Answer::kSlowOutdated, Answer::kOutdated, Answer::kMalformed,
       Answer::kOutdated, Answer::kDropped, Answer::kCurrent},
  };
  for (const auto& kinds : mixes) {
    const auto site = [&kinds](FakeHttp& http) { container_and_service_answers(http, kinds); };
    const ActionRun containers =
        expect_same_as_one_at_a_time(site, [](PortainerApi& client, Args& args) {
          args.service_id = "all";
          return tally_text(client.update_containers());
        });
    EXPECT_FALSE(changing(containers).empty()) << containers.out;
    const ActionRun services =
        expect_same_as_one_at_a_time(site, [](PortainerApi& client, Args& args) {
          args.service_id = "all";
          args.update = true;
          return tally_text(client.update_service());
        });
    EXPECT_FALSE(changing(services).empty()) << services.out;
  }
}

TEST(StatusRunsParallelTest, ACommunityServersChecksThroughTheDockerProxyStayInOrder) {
  // No image-status route (404 for every one): the checks go through the Docker proxy, slow,
  // outdated, without repo digests, refused by a private registry, rate-limited once; c6 and c7
  // share c3's reference and image.
  const auto site = [](FakeHttp& http) {
    for (int i = 1; i <= 7; ++i) {
      const std::string n = std::to_string(i);
      const std::string image = i >= 6 ? "3" : n;
      // Asked until the first 404 is seen: how many depends on the jobs.
      http.expect("GET", url("/docker/1/containers/id" + n + "/image_status?refresh=true"))
          .reply(404, "404 page not found\n")
          .repeatedly();
      http.expect("GET", url("/endpoints/1/docker/containers/id" + n + "/json"))
          .reply(200,
                 R"({"Image":"sha256:)" + image + R"(","Config":{"Image":"img:)" + image + R"("}})")
          .repeatedly();
    }
    const std::string current = std::string(64, '1');
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      http.expect("GET", url("/endpoints/1/docker/images/sha256:" + n + "/json"))
          .reply(200, i == 4 ? R"({"RepoDigests":[]})"
                             : R"({"RepoDigests":["img@sha256:)" + current + R"("]})")
          .repeatedly();
      if (i == 4) continue;
      if (i == 2) {
        http.expect("GET", url("/endpoints/1/docker/distribution/img:2/json"))
            .reply(429, R"({"message":"toomanyrequests"})")
            .header("Retry-After", "3");
      }
      auto& registry =
          http.expect("GET", url("/endpoints/1/docker/distribution/img:" + n + "/json"));
      if (i == 5) {
        registry.reply(401, R"({"message":"unauthorized"})");
        continue;
      }
      const std::string digest = std::string(64, i == 3 ? '2' : '1');
      registry.reply(200, R"({"Descriptor":{"digest":"sha256:)" + digest + R"("}})");
      if (i == 1) {
        registry.fail_with([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
      }
    }
  };
  const ActionRun one = expect_same_as_one_at_a_time(site, [](PortainerApi& client, Args& args) {
    args.service_id = "all";
    args.check = true;
    return tally_text(client.update_containers());
  });
  EXPECT_EQ(one.out.substr(one.out.find("completed")),
            "completed, outdated 3, failed 0: up to date/ up to date/ outdated/ skipped/ "
            "unknown/the registry asks for credentials, which Portainer does not give to this "
            "check outdated/ outdated/\n");
}

TEST(StatusRunsParallelTest, StopContainersListsEachStackInOrder) {
  const ActionRun one = expect_same_as_one_at_a_time(
      [](FakeHttp& http) {
        for (int i = 1; i <= 7; ++i) {
          const std::string n = std::to_string(i);
          const std::string filter =
              percent_encode("{\"label\": [\"com.docker.compose.project=s" + n + "\"]}");
          auto& list =
              http.expect("GET", url("/endpoints/1/docker/containers/json?all=1&filters=" + filter))
                  .repeatedly();
          if (i == 2) {
            list.fail_with([] { throw TransportError("Empty reply from server"); });
          } else if (i == 4) {
            list.reply(200, R"([{"Names": )");
          } else if (i == 5) {
            list.reply(200, R"({"message": "not a list"})");
          } else {
            list.reply(200, R"([{"Names": ["/s)" + n + R"(-web-1"], "Id": "x"}])");
            if (i == 1) {
              list.fail_with([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
            }
          }
        }
      },
      [](PortainerApi& client, Args&) {
        // The stops themselves run on their own pool, in any order: only the lists are compared.
        return "names: " +
               join(client.stack_container_names("m-s", std::vector<std::string>{"all"}), ",") +
               "\n";
      });
  EXPECT_NE(one.out.find("sw is a Swarm stack"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("names: s1-web-1,s3-web-1,s6-web-1,s7-web-1\n"), std::string::npos)
      << one.out;
}

}  // namespace
}  // namespace pctl
