// What a container does after its recreate (health, exits, restarts), and putting the old
// image back: the tag route, a recreate without pull, and images that were pruned.
#include <gtest/gtest.h>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

using Json = nlohmann::ordered_json;

// Builds the simulator fixture: one endpoint, id 2, whose containers each carry an after_update
// behaviour that the simulator plays out after a recreate. Every image except app/current:1 is
// marked outdated, so a recreate with a pull gives those containers a new image id.
std::string health_fixture() {
  return R"({
  "portainer": {"api_keys": [{"key": "ptz_qE45UPyqDLVih12niZKxeR0sVVqljA2elTQrbcIbKDV="}]},
  "images": {"app/a:1": "outdated", "app/b:1": "outdated", "app/c:1": "outdated",
             "app/d:1": "outdated", "app/e:1": "outdated", "app/f:1": "outdated",
             "app/g:1": "outdated", "app/h:1": "outdated"},
  "endpoints": [{"id": 2, "name": "plain", "containers": [
    {"name": "healthy", "image": "app/a:1", "healthcheck": true,
     "after_update": {"becomes": "healthy", "seconds": 0.3}},
    {"name": "unhealthy", "image": "app/b:1", "healthcheck": true,
     "after_update": {"becomes": "unhealthy", "seconds": 0.3}},
    {"name": "exits", "image": "app/c:1", "after_update": {"becomes": "exits", "seconds": 0.3, "exit_code": 3}},
    {"name": "restarting", "image": "app/d:1", "after_update": {"becomes": "restarting", "seconds": 0.2}},
    {"name": "never", "image": "app/e:1", "after_update": {"becomes": "never-healthy"}},
    {"name": "plain", "image": "app/f:1", "healthcheck": true, "after_update": {"becomes": "no-healthcheck"}},
    {"name": "pruned", "image": "app/g:1", "prune_old_image": true,
     "after_update": {"becomes": "unhealthy", "seconds": 0.1}},
    {"name": "current", "image": "app/current:1", "healthcheck": true},
    {"name": "other", "image": "app/h:1"}
  ]}]})";
}

class UpdateHealthTest : public ::testing::Test {
 protected:
  // Reads a container's inspect document through the Docker proxy path of endpoint 2.
  Json inspect(const std::string& name) {
    return sim_.get("/api/endpoints/2/docker/containers/" + name + "/json").json();
  }
  // The reply body of a successful recreate is the new container's inspect document, which the
  // tests read with json().
  Reply recreate(const std::string& name, bool pull) {
    return sim_.post("/api/docker/2/containers/" + name + "/recreate",
                     Json{{"PullImage", pull}}.dump());
  }
  // Gives "" when State has no Health object, so a container without a healthcheck compares equal
  // to the empty health strings in the case tables.
  static std::string health(const Json& inspected) {
    return inspected["State"].contains("Health") ? inspected["State"]["Health"]["Status"] : "";
  }
  // Tags the image with the given id as repo:tag; repo and tag go into the query unescaped, so an
  // empty repo sends "repo=&tag=1".
  Reply tag(const std::string& image, const std::string& repo, const std::string& tag) {
    return sim_.post("/api/endpoints/2/docker/images/" + image + "/tag?repo=" + repo +
                     "&tag=" + tag);
  }

  // Each test gets a fresh simulator built from the fixture, so the recreates of one test never
  // reach another.
  SimHarness sim_{health_fixture()};
};

TEST_F(UpdateHealthTest, EachBehaviourShowsInTheInspectOverTime) {
  const struct {
    std::string name;
    std::string health_before;  // right after the recreate
    std::string status_after;   // State.Status once the behaviour has shown
    std::string health_after;
    int exit_code;
    bool restarts;
  } cases[] = {
      {"healthy", "starting", "running", "healthy", 0, false},
      {"unhealthy", "starting", "running", "unhealthy", 0, false},
      {"exits", "", "exited", "", 3, false},
      {"restarting", "", "restarting", "", 1, true},
      {"never", "starting", "running", "starting", 0, false},
      {"plain", "", "running", "", 0, false},
  };
  // First pass: recreate every container with a pull and check its state straight away, before any
  // after_update delay in the fixture (0.1 to 0.3 s) has run out.
  for (const auto& c : cases) {
    const std::string old_image = inspect(c.name)["Image"];
    const Reply recreated = recreate(c.name, true);
    ASSERT_EQ(recreated.status, 200) << c.name << recreated.body;
    const Json fresh = recreated.json();
    EXPECT_EQ(fresh["State"]["Status"], "running") << c.name;
    EXPECT_EQ(health(fresh), c.health_before) << c.name;
    EXPECT_EQ(fresh["RestartCount"], 0) << c.name;
    EXPECT_NE(fresh["Image"], old_image) << c.name << ": a pull of an outdated image";
  }
  // 700 ms is past every delay in the fixture (the longest is 0.3 s), so each behaviour has shown
  // by the second pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (const auto& c : cases) {
    const Json later = inspect(c.name);
    EXPECT_EQ(later["State"]["Status"], c.status_after) << c.name;
    EXPECT_EQ(health(later), c.health_after) << c.name;
    EXPECT_EQ(later["State"]["ExitCode"], c.exit_code) << c.name;
    // Only the restarting case must count more than one restart by now; every other case must have
    // one or none.
    EXPECT_EQ(later["RestartCount"].get<int>() > 1, c.restarts) << c.name;
  }
  // The list shows the health as Docker's Status text does.
  for (const Json& c : sim_.containers(2)) {
    // Names in the container list carry Docker's leading slash.
    if (c["Names"][0] == "/unhealthy") {
      EXPECT_NE(c["Status"].get<std::string>().find("(unhealthy)"), std::string::npos);
    }
  }
}

TEST_F(UpdateHealthTest, ATagAndARecreateWithoutPullPutTheOldImageBack) {
  const Json before = inspect("unhealthy");
  const std::string old_image = before["Image"];
  // Before any recreate the container is healthy; only the pulled image turns unhealthy.
  EXPECT_EQ(health(before), "healthy");
  ASSERT_EQ(recreate("unhealthy", true).status, 200);
  // eventually polls until this container's 0.3 s delay has passed and its health reads unhealthy.
  ASSERT_TRUE(eventually([&] { return health(inspect("unhealthy")) == "unhealthy"; }));
  ASSERT_NE(inspect("unhealthy")["Image"], old_image);

  // Pointing app/b:1 back at the old image id is what lets the recreate without pull use it; the
  // tag endpoint answers 201 with an empty body.
  const Reply tagged = tag(old_image, "app/b", "1");
  EXPECT_EQ(tagged.status, 201) << tagged.body;
  EXPECT_EQ(tagged.body, "");
  // With PullImage false the recreate takes whatever app/b:1 names now, which is the old image.
  const Reply rolled_back = recreate("unhealthy", false);
  ASSERT_EQ(rolled_back.status, 200) << rolled_back.body;
  EXPECT_EQ(rolled_back.json()["Image"], old_image);
  EXPECT_EQ(health(rolled_back.json()), "healthy") << "the old build behaves as before";
  // Since the tag names the old build again, the image status reports the container as outdated
  // once more.
  EXPECT_EQ(sim_.get("/api/docker/2/containers/unhealthy/image_status").json()["Status"],
            "outdated");
  EXPECT_EQ(sim_.get("/api/endpoints/2/docker/images/" + old_image + "/json").json()["RepoTags"],
            Json::array({"app/b:1"}));
}

TEST_F(UpdateHealthTest, AnUpToDateImageRecreatedKeepsItsImageId) {
  const Json before = inspect("current");
  const std::string image = before["Image"];
  const Reply recreated = recreate("current", true);
  ASSERT_EQ(recreated.status, 200);
  // Nothing newer is pulled for an image that is not outdated, yet the recreate still yields a new
  // container Id.
  EXPECT_EQ(recreated.json()["Image"], image);
  EXPECT_NE(recreated.json()["Id"], before["Id"]);
  EXPECT_EQ(health(recreated.json()), "healthy");
}

TEST_F(UpdateHealthTest, APrunedOrUnknownImageCannotBeTagged) {
  const std::string pruned_old = inspect("pruned")["Image"];
  ASSERT_EQ(recreate("pruned", true).status, 200);  // its fixture prunes the old image
  const std::string other_old = inspect("other")["Image"];
  ASSERT_EQ(recreate("other", true).status, 200);
  // Without a prune the old image survives a recreate, so tagging it by id still succeeds.
  EXPECT_EQ(tag(other_old, "app/h", "1").status, 201) << "the old image stays after a recreate";

  // The control client reaches the simulator's own /_sim routes on the Portainer listener.
  auto control = sim_.client(ListenerKind::kPortainer);
  ASSERT_EQ(recreate("other", true).status, 200);  // app/h:1 names the pulled image again
  // app/h:1 now names the pulled image and no container uses other_old, so the prune is expected
  // to remove it.
  auto prune = control->Post("/_sim/images/prune", R"({"endpoint": 2})", "application/json");
  ASSERT_TRUE(prune);
  EXPECT_EQ(prune->status, 200) << prune->body;

  // The pruned old image, the old image removed by the prune, and an id the fixture never had all
  // get the same 404 and message.
  for (const std::string& gone : {pruned_old, other_old, std::string("sha256:0123")}) {
    const Reply refused = tag(gone, "app/x", "1");
    EXPECT_EQ(refused.status, 404) << gone;
    EXPECT_EQ(refused.json()["message"], "No such image: " + gone);
  }
  EXPECT_EQ(tag(pruned_old, "", "1").status, 500);  // the engine's "invalid reference format"
  // A prune that names the image the "current" container runs is refused with 400.
  auto in_use = control->Post("/_sim/images/prune",
                              Json{{"endpoint", 2}, {"image", inspect("current")["Image"]}}.dump(),
                              "application/json");
  ASSERT_TRUE(in_use);
  EXPECT_EQ(in_use->status, 400) << "a container runs it";
}

}  // namespace
}  // namespace pctl::sim::testing
