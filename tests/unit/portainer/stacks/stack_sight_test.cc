/*
 * Tests the pure functions that turn JSON records and lists into a view of one stack, and that
 * judge such a view. read_deploy_state, read_container_sights and read_service_sights parse
 * Portainer stack records and Docker container and service lists. judge_running, judge_stopped and
 * judge_redeployed return a Verdict with a detail string for views that the tests build directly.
 * judge_running and judge_redeployed carry a RunningSince between calls, so the time since a
 * container was first seen running comes from an earlier call. The last flag marks the final look
 * of a watch, and it turns several pending cases into a final verdict.
 */
#include "portainer/stacks/stack_sight.h"

#include <gtest/gtest.h>

#include "portainer/stacks/deploy_state.h"

namespace pctl {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Status 1, Status 2, no Status at all, and a JSON array all read as settled. Status 3 reads as
// deploying. Status 4 reads as failed, with the message of the latest DeploymentStatus entry.
TEST(DeployState, ReadFromTheRecordAndItsLatestDeploymentStatus) {
  struct Case {
    const char* record;
    DeployPhase phase;
    const char* message;
  };
  const Case cases[] = {
      {R"({"Id":1,"Status":1})", DeployPhase::kSettled, ""},
      {R"({"Id":1,"Status":2})", DeployPhase::kSettled, ""},
      {R"({"Id":1})", DeployPhase::kSettled, ""},
      {R"([1])", DeployPhase::kSettled, ""},
      {R"({"Status":3,"DeploymentStatus":[{"Status":3,"Time":5,"Message":""}]})",
       DeployPhase::kDeploying, ""},
      // The latest by Time, whatever the order of the entries.
      {R"({"Status":4,"DeploymentStatus":[{"Status":4,"Time":9,"Message":"pull access denied"},
           {"Status":3,"Time":5,"Message":"deploying"}]})",
       DeployPhase::kFailed, "pull access denied"},
      {R"({"Status":4,"DeploymentStatus":"odd"})", DeployPhase::kFailed, ""},
  };
  for (const Case& c : cases) {
    const DeployState state = read_deploy_state(Json::parse(c.record));
    EXPECT_EQ(state.phase, c.phase) << c.record;
    EXPECT_EQ(state.message, c.message) << c.record;
  }
  // Only the in-progress message counts as a refusal caused by a running deploy, not any conflict
  // message.
  EXPECT_TRUE(is_deploying_refusal("Stack deployment is already in progress"));
  EXPECT_FALSE(is_deploying_refusal("A stack with the name 'x' is already running"));
}

// Containers are kept by their compose project label, so "c" of project db is dropped. Exited "d"
// is still kept. Health comes from the Health object or from the "(health: ...)" text in Status.
TEST(StackSight, ContainersOfTheProjectWithTheirHealthFromEitherField) {
  const Json list = Json::parse(R"J([
    {"Id":"b","Names":["/web-b"],"ImageID":"sha256:2","State":"running",
     "Status":"Up 3 seconds (health: starting)","Labels":{"com.docker.compose.project":"web"}},
    {"Id":"a","Names":["/web-a"],"State":"running","Status":"Up 1 minute",
     "Health":{"Status":"unhealthy"},"Labels":{"com.docker.compose.project":"web"}},
    {"Id":"c","Names":["/other"],"State":"running","Labels":{"com.docker.compose.project":"db"}},
    {"Id":"d","Names":["/web-d"],"State":"exited","Status":"Up 2 hours (healthy)"}])J");
  const std::vector<ContainerSight> sights = read_container_sights(list, "web");
  // Three of the four containers belong to project web.
  ASSERT_EQ(sights.size(), 3u);
  // web-a comes first although it is listed second, so the result is ordered, not taken in list
  // order.
  EXPECT_EQ(sights[0].name, "web-a");
  EXPECT_EQ(sights[0].health, ContainerSight::Health::kUnhealthy);
  EXPECT_EQ(sights[1].health, ContainerSight::Health::kStarting);
  EXPECT_EQ(sights[1].image_id, "sha256:2");
  // web-d is exited, yet its health is still read as healthy from the Status text.
  EXPECT_EQ(sights[2].health, ContainerSight::Health::kHealthy);
}

// Services are kept by the stack namespace label. Version.Index, UpdateStatus.State and the
// ServiceStatus task counts are read into the view.
TEST(StackSight, ServicesOfTheNamespaceWithVersionUpdateAndTaskCounts) {
  const Json list = Json::parse(R"([
    {"ID":"s1","Version":{"Index":12},"Spec":{"Name":"web_app",
      "Labels":{"com.docker.stack.namespace":"web"}},
     "UpdateStatus":{"State":"paused","Message":"update paused due to failure"},
     "ServiceStatus":{"RunningTasks":0,"DesiredTasks":2}},
    {"ID":"s2","Spec":{"Name":"db_app","Labels":{"com.docker.stack.namespace":"db"}}}])");
  const std::vector<ServiceSight> sights = read_service_sights(list, "web");
  ASSERT_EQ(sights.size(), 1u);
  EXPECT_EQ(sights[0].version, 12);
  EXPECT_EQ(sights[0].update_state, "paused");
  EXPECT_EQ(sights[0].running_tasks, 0);
  EXPECT_EQ(sights[0].desired_tasks, 2);
}

// The view of one container is named "web-" plus its id, with no health and image "i1" unless
// given.
ContainerSight container(const std::string& id, const std::string& state,
                         ContainerSight::Health health = ContainerSight::Health::kNone,
                         const std::string& image = "i1") {
  return {id, "web-" + id, image, state, health};
}

// A compose stack view that holds only containers; every other member keeps its default.
StackSight compose(std::vector<ContainerSight> containers) {
  StackSight sight;
  sight.containers = std::move(containers);
  return sight;
}

TEST(StackJudgement, RunningAfterAStart) {
  using H = ContainerSight::Health;
  StackSight deploying = compose({container("a", "running")});
  // The middle value is the raw record status that goes with the phase: 3 for deploying, 4 for
  // failed.
  deploying.deploy = DeployState{DeployPhase::kDeploying, 3, ""};
  StackSight failed = compose({});
  failed.deploy = DeployState{DeployPhase::kFailed, 4, "image not found"};
  StackSight refused;
  refused.problem = "the container list answered status 502";
  StackSight paused;
  paused.swarm = true;
  // The members in order are id, name, version, update state, update message, and running and
  // desired tasks. Task counts left unset mean unknown.
  paused.services = {{"s1", "web_app", 3, "paused", "task exited", std::nullopt, std::nullopt}};
  StackSight short_of_tasks;
  short_of_tasks.swarm = true;
  short_of_tasks.services = {{"s1", "web_app", 3, "", "", 1, 2}};
  StackSight swarm_up = short_of_tasks;
  swarm_up.services[0].running_tasks = 2;
  struct Case {
    const char* what;
    StackSight sight;
    seconds running_for;  // since the first look that saw it running
    bool last;
    Verdict verdict;
    const char* detail;
  };
  const Case cases[] = {
      {"healthy", compose({container("a", "running", H::kHealthy)}), seconds(0), false,
       Verdict::kDone, "1 container running, 1 healthy"},
      {"no health check, within the grace", compose({container("a", "running")}), seconds(4), false,
       Verdict::kPending, "web-a running for 4 s"},
      {"no health check, after the grace", compose({container("a", "running")}), seconds(10), false,
       Verdict::kDone, "1 container running"},
      {"no health check, the window's end", compose({container("a", "running")}), seconds(4), true,
       Verdict::kDone, "1 container running"},
      {"health starting", compose({container("a", "running", H::kStarting)}), seconds(20), false,
       Verdict::kPending, "web-a health: starting"},
      {"health starting at the end", compose({container("a", "running", H::kStarting)}),
       seconds(20), true, Verdict::kUnknown, "web-a health: starting"},
      {"unhealthy",
       compose({container("a", "running", H::kHealthy), container("b", "running", H::kUnhealthy)}),
       seconds(0), false, Verdict::kFailed, "web-b unhealthy"},
      {"exited, then the end", compose({container("a", "exited"), container("b", "restarting")}),
       seconds(0), true, Verdict::kFailed, "web-a exited, web-b restarting"},
      {"dead", compose({container("a", "dead")}), seconds(0), false, Verdict::kFailed,
       "web-a dead"},
      {"none there yet", compose({}), seconds(0), false, Verdict::kPending,
       "no container of it is there"},
      {"deploying", deploying, seconds(30), false, Verdict::kPending, "still deploying"},
      {"deploying at the end", deploying, seconds(30), true, Verdict::kStillDeploying,
       "still deploying"},
      {"deploy failed", failed, seconds(0), false, Verdict::kFailed,
       "the deploy failed: image not found"},
      {"a refused look", refused, seconds(0), false, Verdict::kPending,
       "the container list answered status 502"},
      {"service update paused", paused, seconds(0), false, Verdict::kFailed,
       "web_app: update paused (task exited)"},
      {"tasks short", short_of_tasks, seconds(0), true, Verdict::kFailed,
       "web_app 1/2 tasks running"},
      {"tasks all running", swarm_up, seconds(0), false, Verdict::kDone, "1 service running"},
  };
  // Each case gets a fresh RunningSince. The first call at start records when the stack was first
  // seen, and the second call at start plus running_for gives the verdict. With a 10 s grace, a
  // container without a health check is pending at 4 s, done at 10 s, and done at 4 s when it is
  // the last look.
  const Clock::time_point start{};
  for (const Case& c : cases) {
    RunningSince since;
    // This priming call's verdict is ignored; it only seeds since.
    judge_running(c.sight, since, start, seconds(10), false);
    const Judgement judgement =
        judge_running(c.sight, since, start + c.running_for, seconds(10), c.last);
    EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
    EXPECT_EQ(judgement.detail, c.detail) << c.what;
  }
}

// A stack is stopped once no container of it runs; exited containers do not count. A running
// container keeps the verdict pending, and a container still there at the last look makes it
// failed.
TEST(StackJudgement, StoppedWhenNothingOfItRuns) {
  StackSight services;
  services.swarm = true;
  // A swarm service without task counts still counts as present.
  services.services = {{"s1", "web_app", 3, "", "", std::nullopt, std::nullopt}};
  struct Case {
    StackSight sight;
    bool last;
    Verdict verdict;
    const char* detail;
  };
  const Case cases[] = {
      {compose({}), false, Verdict::kDone, "nothing of it runs"},
      {compose({container("a", "exited")}), false, Verdict::kDone, "nothing of it runs"},
      {compose({container("a", "running"), container("b", "exited")}), false, Verdict::kPending,
       "still there: web-a running"},
      {compose({container("a", "restarting")}), true, Verdict::kFailed,
       "still there: web-a restarting"},
      {services, true, Verdict::kFailed, "still there: web_app"},
  };
  for (const Case& c : cases) {
    const Judgement judgement = judge_stopped(c.sight, c.last);
    EXPECT_EQ(judgement.verdict, c.verdict) << c.detail;
    EXPECT_EQ(judgement.detail, c.detail);
  }
}

// A redeploy is done when the containers were recreated with a new id and image, or when the
// record shows a new config hash and update date. The result is then judged like a running stack.
// With nothing changed it is pending, and at the last look it is unchanged, naming the first seven
// characters of the hash.
TEST(StackJudgement, RedeployedUnchangedOrFailedAgainstWhatRanBefore) {
  using H = ContainerSight::Health;
  StackSight before = compose({container("a", "running", H::kHealthy)});
  before.git_based = true;
  before.config_hash = "0123456789abcdef";
  before.update_date = 100;
  // A default deploy state stands for a settled stack, so only the containers and the record
  // decide.
  before.deploy = DeployState{};
  StackSight same = before;
  StackSight new_image = before;
  new_image.containers = {container("a2", "running", H::kHealthy, "i2")};
  StackSight new_commit = before;  // compose had nothing to recreate
  new_commit.config_hash = "fedcba9876543210";
  new_commit.update_date = 160;
  StackSight broken = before;
  broken.containers = {container("a2", "exited", H::kNone, "i2")};
  StackSight deploy_failed = before;
  deploy_failed.deploy = DeployState{DeployPhase::kFailed, 4, "compose up failed"};
  StackSight not_git = before;
  not_git.git_based = false;
  struct Case {
    const char* what;
    // The references point at the locals above, which outlive the cases array.
    const StackSight& before;
    const StackSight& after;
    bool last;
    Verdict verdict;
    const char* detail;
  };
  const Case cases[] = {
      {"new containers", before, new_image, false, Verdict::kDone,
       "1 container running, 1 healthy"},
      {"a new commit alone", before, new_commit, false, Verdict::kDone,
       "1 container running, 1 healthy"},
      {"nothing yet", before, same, false, Verdict::kPending, "nothing changed yet"},
      {"no new commit", before, same, true, Verdict::kUnchanged,
       "no new commit in its repository (it runs 0123456)"},
      {"not git-based", not_git, not_git, true, Verdict::kUnchanged,
       "the stack is not deployed from a git repository, and its webhook redeploys only such a "
       "stack"},
      {"recreated but not running", before, broken, true, Verdict::kFailed, "web-a2 exited"},
      {"the deploy failed", before, deploy_failed, false, Verdict::kFailed,
       "the deploy failed: compose up failed"},
  };
  for (const Case& c : cases) {
    RunningSince since;
    const Judgement judgement =
        judge_redeployed(c.before, c.after, since, Clock::time_point{}, seconds(10), c.last);
    EXPECT_EQ(judgement.verdict, c.verdict) << c.what;
    EXPECT_EQ(judgement.detail, c.detail) << c.what;
  }
  StackSight swarm_before;
  swarm_before.swarm = true;
  swarm_before.services = {{"s1", "web_app", 3, "", "", std::nullopt, std::nullopt}};
  StackSight swarm_after = swarm_before;
  // For swarm, an unchanged service version means no change. Raising it from 3 to 4 counts as a
  // redeploy.
  EXPECT_FALSE(redeploy_changed(swarm_before, swarm_after));
  swarm_after.services[0].version = 4;
  EXPECT_TRUE(redeploy_changed(swarm_before, swarm_after));
}

}  // namespace
}  // namespace pctl
