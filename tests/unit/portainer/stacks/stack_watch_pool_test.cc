/*
 * Tests the watch that follows a start, a stop or a redeploy when wait is set. After the action,
 * the client looks again and again at container lists, service lists and stack records until each
 * stack reaches a verdict or the window ends. Environment values fix the window, the interval
 * between looks and the grace. The parameterised suites queue tables of answers in which the last
 * answer repeats, so that later looks see the final state. Each case checks the last line on
 * stdout, the exact stderr, that the failure flag agrees with stderr being non-empty, and in some
 * tests the recorded sleeps.
 */
#include "test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kWebhook = "0f3a6c1e-2b4d-4e5f-8a9b-1c2d3e4f5a6b";
// Prefix of each success line on stdout; kFailed prefixes the failure lines on stderr.
const char* const kOk = "\x1b[92m\xE2\x9C\x94\x1b[0m ";
const char* const kFailed = "\x1b[91m\xE2\x9C\x96\x1b[0m ";

// A list with one container, "/web-1", in compose project web. The Status text also carries the
// health, such as "(healthy)".
std::string container_list(const std::string& id, const std::string& image,
                           const std::string& state, const std::string& status) {
  return R"([{"Id":")" + id + R"(","Names":["/web-1"],"ImageID":")" + image + R"(","State":")" +
         state + R"(","Status":")" + status +
         R"(","Labels":{"com.docker.compose.project":"web"}}])";
}

// The record of stack 21 with one DeploymentStatus entry that repeats the status and uses date as
// its Time. For example, record(4, "a", 2, "compose up failed") reads as a failed deploy with that
// message.
std::string record(int status, const std::string& hash, int date, const std::string& message = "") {
  return R"({"Id":21,"Name":"web","EndpointId":1,"Type":2,"Status":)" + std::to_string(status) +
         R"(,"GitConfig":{"ConfigHash":")" + hash + R"("},"UpdateDate":)" + std::to_string(date) +
         R"(,"DeploymentStatus":[{"Status":)" + std::to_string(status) + R"(,"Time":)" +
         std::to_string(date) + R"(,"Message":")" + message + R"("}]})";
}

/// A site with one endpoint, m-s, and two stacks: web (compose, from git, with a webhook) and
/// api (Swarm). A watch looks every 5 s for 12 s: at 0, 5, 10 and 12 s.
class StackWatchTest : public StackOpsTest {
 protected:
  StackWatchTest() {
    own_site_ = true;
    fake_.env.set("PORTAINERCTL_WAIT_SECONDS", "12");
    fake_.env.set("PORTAINERCTL_WAIT_POLL_SECONDS", "5");
    // A grace of 0 s means a running container needs no waiting period before it counts.
    fake_.env.set("PORTAINERCTL_WAIT_GRACE_SECONDS", "0");
    fake_.http.expect("GET", url("/endpoints"))
        .reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])")
        .repeatedly();
    // web is Type 2, with a config hash and a webhook. api is Type 1 and is watched through its
    // services.
    fake_.http.expect("GET", url("/stacks"))
        .reply(200, R"([{"Id":21,"Name":"web","EndpointId":1,"Type":2,"Status":1,
                        "GitConfig":{"ConfigHash":"aaaaaaaaaa"},"UpdateDate":1,
                        "AutoUpdate":{"Webhook":")" +
                        kWebhook + R"("}},
                       {"Id":22,"Name":"api","EndpointId":1,"Type":1,"Status":1}])")
        .repeatedly();
    fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
        .reply(200, "[]")
        .repeatedly();
    args_.endpoint_id = "m-s";
    args_.wait = true;
  }
  std::string web_list() const { return label_filter(1, "web"); }
  // The services of endpoint 1 filtered by the com.docker.stack.namespace=api label, with task
  // counts requested.
  std::string api_services() const {
    return url(
        "/endpoints/1/docker/services?filters=%7B%22label%22%3A%20%5B%22"
        "com.docker.stack.namespace%3Dapi%22%5D%7D&status=true");
  }
};

// The first look finds api at 1/1 tasks, so it is done, while web's health is still starting.
// After one 5 s pause, web reports healthy, so both end within two rounds.
TEST_F(StackWatchTest, StartedStacksAreWatchedTogetherUntilEachRuns) {
  client();
  fake_.http.expect("POST", url("/stacks/21/start?endpointId=1")).reply(200, record(1, "a", 1));
  // A minimal record is enough for the start of a swarm stack.
  fake_.http.expect("POST", url("/stacks/22/start?endpointId=1")).reply(200, R"({"Id":22})");
  fake_.http.expect("GET", web_list())
      .reply(200, container_list("c1", "i1", "running", "Up 1 second (health: starting)"));
  fake_.http.expect("GET", web_list())
      .reply(200, container_list("c1", "i1", "running", "Up 6 seconds (healthy)"));
  fake_.http.expect("GET", api_services())
      .reply(200, R"([{"ID":"s1","Version":{"Index":3},"Spec":{"Name":"api_app",
                      "Labels":{"com.docker.stack.namespace":"api"}},
                      "ServiceStatus":{"RunningTasks":1,"DesiredTasks":1}}])");
  EXPECT_TRUE(client().start_stack(Lines{"web", "api"}, Key(std::string("m-s"))));
  EXPECT_EQ(fake_.out(),
            std::string("Getting endpoint\n"
                        "Stack web : started\n"
                        "Stack api : started\n"
                        "Watching until every container runs (up to 12 s, a look every 5 s)\n") +
                kOk + "Stack web : running (1 container running, 1 healthy)\n" + kOk +
                "Stack api : running (1 service running)\n");
  EXPECT_EQ(fake_.err(), "");
  // One pause between the two rounds: the waits of the two stacks overlap.
  EXPECT_EQ(fake_.clock.sleeps, (std::vector<milliseconds>{seconds(5)}));
}

// One start or stop scenario. It holds the action's status and answer, the container lists for the
// looks, an optional stack record to fetch, and the expected output.
struct StartStopCase {
  const char* what;
  bool start;
  int status;
  std::string answer;
  std::vector<std::string> lists;  // the answers to the container list, the last repeated
  std::optional<std::string> record;
  std::string out_end;
  std::string err;
};

// The 409 cases are refused with the in-progress message, so no watch follows and no list is
// queued. In the background case, the start answers Status 3 and the record fetched later shows
// Status 4 with a message.
std::vector<StartStopCase> start_stop_cases() {
  const std::string deploying =
      R"({"message":"Stack deployment is already in progress","details":"Conflict"})";
  return {
      {"StartWhileDeploying",
       true,
       409,
       deploying,
       {},
       std::nullopt,
       "",
       "Stack web : still deploying; Portainer refused the start until its deploy has ended "
       "(Stack deployment is already in progress)\n"},
      {"StopWhileDeploying",
       false,
       409,
       deploying,
       {},
       std::nullopt,
       "",
       "Stack web : still deploying; Portainer refused the stop until its deploy has ended "
       "(Stack deployment is already in progress)\n"},
      {"Stop",
       false,
       200,
       record(2, "a", 1),
       {container_list("c1", "i1", "running", "Up 1 hour"), "[]"},
       std::nullopt,
       std::string(kOk) + "Stack web : stopped (nothing of it runs)\n",
       ""},
      {"StopThatLeavesAContainer",
       false,
       200,
       record(2, "a", 1),
       {container_list("c1", "i1", "running", "Up 1 hour")},
       std::nullopt,
       "",
       std::string(kFailed) +
           "Stack web : not stopped after the stop: still there: web-1 running\n"},
      {"StartWhoseContainerExits",
       true,
       200,
       record(1, "a", 1),
       {container_list("c1", "i1", "exited", "Exited (1) 2 seconds ago")},
       std::nullopt,
       "",
       std::string(kFailed) + "Stack web : not running after the start: web-1 exited\n"},
      {"StartInTheBackgroundThatFails",
       true,
       200,
       record(3, "a", 1),
       {container_list("c1", "i1", "exited", "Exited (1) 2 seconds ago")},
       record(4, "a", 2, "compose up failed"),
       "",
       std::string(kFailed) +
           "Stack web : not running after the start: the deploy failed: compose up failed\n"},
  };
}

class StartStopWatchTest : public StackWatchTest,
                           public ::testing::WithParamInterface<StartStopCase> {};

TEST_P(StartStopWatchTest, EndsInTheLineOfWhatItSaw) {
  const StartStopCase& c = GetParam();
  client();
  const std::string verb = c.start ? "start" : "stop";
  // The action POST answers with the case's status and body.
  fake_.http.expect("POST", url("/stacks/21/" + verb + "?endpointId=1")).reply(c.status, c.answer);
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    auto& expectation = fake_.http.expect("GET", web_list()).reply(200, c.lists[i]);
    // Marking the last list as repeating makes every later look see the final state. For example,
    // in "Stop" the first look sees web-1 running and every later look sees "[]".
    if (i + 1 == c.lists.size()) expectation.repeatedly();
  }
  // The record is queued only for the case whose start answered deploying; the watch then fetches
  // it to learn the outcome.
  if (c.record) fake_.http.expect("GET", url("/stacks/21")).reply(200, *c.record).repeatedly();
  if (c.start) {
    client().start_stack(Lines{"web"}, Key(std::string("m-s")));
  } else {
    client().stop_stack(Lines{"web"}, Key(std::string("m-s")));
  }
  EXPECT_TRUE(fake_.out().ends_with(c.out_end)) << fake_.out();
  EXPECT_EQ(fake_.err(), c.err);
  // A case fails exactly when it expects output on stderr.
  EXPECT_EQ(client().item_failed(), !c.err.empty());
}

// Each instance is named by its what field.
INSTANTIATE_TEST_SUITE_P(Stacks, StartStopWatchTest, ::testing::ValuesIn(start_stop_cases()),
                         [](const auto& test) { return std::string(test.param.what); });

// The lists and records give the view before the webhook and then on each look after it. The last
// of each repeats.
struct RedeployCase {
  const char* what;
  int webhook_status;
  std::string webhook_body;
  std::vector<std::string> lists;  // before, then after (the last repeated)
  std::vector<std::string> records;
  std::string out_end;
  std::string err;
};

// NewCommit changes both the container and the hash, from aaaaaaaaaa to bbbbbbbbbb. NoNewCommit
// never changes, so the last look at 12 s reports it as unchanged on stdout, which is not a
// failure. DeployThatFails moves the record from 1 through 3 to 4. StillDeployingAtTheEnd stays at
// 3 until the window closes. A 409 from the webhook itself is refused before any watch.
std::vector<RedeployCase> redeploy_cases() {
  const std::string old_one = container_list("c1", "i1", "running", "Up 1 hour (healthy)");
  const std::string new_one = container_list("c2", "i2", "running", "Up 2 seconds (healthy)");
  return {
      {"NewCommit",
       204,
       "",
       {old_one, old_one, new_one},
       {record(1, "aaaaaaaaaa", 1), record(1, "aaaaaaaaaa", 1), record(1, "bbbbbbbbbb", 2)},
       std::string(kOk) + "web: redeployed (1 container running, 1 healthy)\n",
       ""},
      {"NoNewCommit",
       204,
       "",
       {old_one},
       {record(1, "aaaaaaaaaa", 1)},
       std::string(kOk) + "web: unchanged: no new commit in its repository (it runs aaaaaaa)\n",
       ""},
      {"DeployThatFails",
       204,
       "",
       {old_one},
       {record(1, "aaaaaaaaaa", 1), record(3, "aaaaaaaaaa", 1),
        record(4, "aaaaaaaaaa", 1, "pull access denied")},
       "",
       std::string(kFailed) + "web: redeploy failed: the deploy failed: pull access denied\n"},
      {"StillDeployingAtTheEnd",
       204,
       "",
       {old_one},
       {record(1, "aaaaaaaaaa", 1), record(3, "aaaaaaaaaa", 1)},
       "",
       std::string(kFailed) +
           "Stack web: still deploying after 12 s; Portainer goes on with it in the background: "
           "look again with portainerctl -a list_stacks -t portainer -e m-s, which names it "
           "\"web (deploying)\" until it has ended and \"web (error)\" if it failed\n"},
      {"StillDeploying",
       409,
       R"({"message":"Stack deployment is already in progress"})",
       {old_one},
       {record(3, "aaaaaaaaaa", 1)},
       "",
       "    > Stack web : still deploying; Portainer refused the redeploy until its deploy has "
       "ended (Stack deployment is already in progress)\n"},
  };
}

class RedeployWatchTest : public StackWatchTest,
                          public ::testing::WithParamInterface<RedeployCase> {};

TEST_P(RedeployWatchTest, EndsInTheLineOfWhatItSaw) {
  const RedeployCase& c = GetParam();
  client();
  args_.stack = Lines{"web"};
  // Redeploying without autostart would stop the containers afterwards; RedeployWatchTest avoids
  // this by setting autostart.
  args_.service_id = "x";  // no dialog: the stacks of --stack
  args_.autostart = true;
  for (std::size_t i = 0; i < c.lists.size(); ++i) {
    auto& expectation = fake_.http.expect("GET", web_list()).reply(200, c.lists[i]);
    if (i + 1 == c.lists.size()) expectation.repeatedly();
  }
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    auto& expectation = fake_.http.expect("GET", url("/stacks/21")).reply(200, c.records[i]);
    if (i + 1 == c.records.size()) expectation.repeatedly();
  }
  // The webhook status and body come from the case.
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhook))
      .reply(c.webhook_status, c.webhook_body);
  client().update_stack(args_);
  EXPECT_TRUE(fake_.out().ends_with(c.out_end)) << fake_.out();
  EXPECT_EQ(fake_.err(), c.err);
  EXPECT_EQ(client().item_failed(), !c.err.empty());
}

INSTANTIATE_TEST_SUITE_P(Stacks, RedeployWatchTest, ::testing::ValuesIn(redeploy_cases()),
                         [](const auto& test) { return std::string(test.param.what); });

// Without autostart, the containers are stopped only after the watch has confirmed the redeploy.
// The first list and record give the view before, and the second, with a new container and hash,
// repeats.
TEST_F(StackWatchTest, WithoutAutostartTheStopsComeOnceTheRedeployIsVerified) {
  client();
  args_.stack = Lines{"web"};
  args_.service_id = "x";
  fake_.http.expect("GET", web_list())
      .reply(200, container_list("c1", "i1", "running", "Up 1 hour (healthy)"));
  fake_.http.expect("GET", web_list())
      .reply(200, container_list("c2", "i2", "running", "Up 1 second (healthy)"))
      .repeatedly();
  fake_.http.expect("GET", url("/stacks/21")).reply(200, record(1, "a", 1));
  fake_.http.expect("GET", url("/stacks/21")).reply(200, record(1, "b", 2)).repeatedly();
  fake_.http.expect("POST", url("/stacks/webhooks/" + kWebhook)).reply(204);
  // The stop uses the name "web-1" from the list seen after the redeploy.
  fake_.http.expect("POST", url("/endpoints/1/docker/containers/web-1/stop")).reply(204);
  client().update_stack(args_);
  // No fixed pause: the first look after the webhook saw the redeploy done.
  EXPECT_EQ(fake_.clock.sleeps, std::vector<milliseconds>{});
  // The redeployed line must come directly before the stop, which shows the order.
  EXPECT_NE(fake_.out().find("web: redeployed (1 container running, 1 healthy)\n"
                             "    > Stopping web-1\n"),
            std::string::npos)
      << fake_.out();
}

}  // namespace
}  // namespace pctl::testing
