// update_containers and update_service with --wait and --rollback against the simulator's health
// model (fixture watch.json): each new build behaves its own way after the recreate or rollout.

#include <map>

#include "product_fixture.h"
#include "support/pty_child.h"

namespace pctl::testing {
namespace {

class WatchIntegrationTest : public ProductTest {
 protected:
  // Selects watch.json through the base class's fixture_ member before any test body runs, so
  // every test here starts from the simulator state that fixture describes.
  WatchIntegrationTest() { fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/watch.json"; }
  /// A poll every second, a window of |window| seconds and a grace of one second.
  Environment watch_environment(int window = 4) {
    // Starts from the base environment and overrides only the watch timing and the token; with the
    // default window of 4 the slow container's reason reads "still starting after 4 s".
    Environment env = environment();
    // A token is present in the environment; the gotify_messages assertions then read what the
    // simulator recorded.
    env["GOTIFY_TOKEN"] = "Awatch-token-01";
    env["PORTAINERCTL_WAIT_POLL_SECONDS"] = "1";
    // The window goes in as decimal seconds, so watch_environment(60) yields "60", long enough for
    // the interrupt test to catch the watch still running.
    env["PORTAINERCTL_WAIT_SECONDS"] = std::to_string(window);
    env["PORTAINERCTL_WAIT_GRACE_SECONDS"] = "1";
    return env;
  }
  // Takes a fresh state snapshot on each call and returns the text of every recorded notification,
  // in the order the state lists them.
  std::vector<std::string> gotify_messages() {
    std::vector<std::string> messages;
    const nlohmann::json state = sim().state();
    for (const auto& message : state["gotify_messages"]) {
      messages.push_back(message["message"].get<std::string>());
    }
    return messages;
  }
  /// The image id of each container of the endpoint nas, by name.
  std::map<std::string, std::string> nas_images() {
    std::map<std::string, std::string> images;
    const nlohmann::json state = sim().state();
    for (const auto& endpoint : state["endpoints"]) {
      // Id 4 is the endpoint the comment above calls nas; containers of every other endpoint are
      // skipped.
      if (endpoint["Id"] != 4) continue;
      for (const auto& container : endpoint["containers"]) {
        // The first character of the first name is dropped, so "/sick" is stored under "sick", the
        // names the tests use.
        images[container["Names"][0].get<std::string>().substr(1)] = container["ImageID"];
      }
    }
    return images;
  }
  /// The --json document's status and reason of each item, by name.
  static std::map<std::string, std::pair<std::string, std::string>> statuses(
      const RunResult& result, const std::string& member) {
    std::map<std::string, std::pair<std::string, std::string>> found;
    // Searches backwards for the last "[{" so that any human-readable output printed before the
    // JSON array is skipped. If none is found, the map stays empty and a later .at() throws, which
    // fails the test.
    const std::size_t start = result.out.rfind("[{");
    if (start == std::string::npos) return found;
    for (const auto& item : nlohmann::json::parse(result.out.substr(start))) {
      // An item without a reason gets "", which is why plain compares equal to {"updated", ""}.
      found[item[member]] = {item["status"], item.value("reason", "")};
    }
    return found;
  }
  // Counts recorded requests whose line starts with the method plus a space and contains the
  // fragment. The space keeps "PUT" from matching a longer method name.
  std::size_t count(const std::string& method, const std::string& path_part) {
    std::size_t n = 0;
    for (const std::string& line : requests("portainer")) {
      if (line.starts_with(method + " ") && line.find(path_part) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(WatchIntegrationTest, EachRecreatedContainerIsReportedAsItsNewBuildBehaves) {
  const RunResult result = run({"-t", "portainer", "-a", "update_containers", "-e", "nas",
                                "--service-id", "all", "--wait", "--json"},
                               watch_environment());
  // Exit code 1 is expected even though good, plain and slow are updated, because sick and crash
  // fail their watch.
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const auto found = statuses(result, "container");
  EXPECT_EQ(found.at("good").first, "updated");
  EXPECT_EQ(found.at("plain"), (std::pair<std::string, std::string>{"updated", ""}));
  EXPECT_EQ(found.at("sick").first, "unhealthy");
  // rfind with position 0 is a prefix test; the elapsed seconds after "unhealthy after " vary, so
  // only the prefix is checked.
  EXPECT_EQ(found.at("sick").second.rfind("unhealthy after ", 0), 0u) << found.at("sick").second;
  EXPECT_EQ(found.at("crash").first, "unhealthy");
  EXPECT_EQ(found.at("crash").second.rfind("exited (code 3) after ", 0), 0u);
  EXPECT_EQ(found.at("slow"),
            (std::pair<std::string, std::string>{"unknown", "still starting after 4 s"}));
  // The result lines (on standard error for a failure) follow the status lines in their order.
  EXPECT_NE(result.err.find("sick   \xE2\x9C\x96 unhealthy after "), std::string::npos)
      << result.err;
  // Names are padded to one width: "sick" plus three spaces and "crash" plus two both take seven
  // columns before the mark.
  EXPECT_NE(result.err.find("crash  \xE2\x9C\x96 exited (code 3) after "), std::string::npos);
  EXPECT_EQ(count("POST", "/tag?"), 0u);  // no rollback without --rollback
  const std::vector<std::string> messages = gotify_messages();
  // One summary notification covers the whole run, successes and failures together.
  ASSERT_EQ(messages.size(), 1u);
  // Only a prefix is checked because crash's reason goes on with an elapsed time.
  EXPECT_EQ(messages[0].rfind("Services updated: good, plain, slow; failed after the update: "
                              "crash (exited (code 3) after ",
                              0),
            0u)
      << messages[0];
  const std::string log = read(log_path());
  EXPECT_NE(log.find("container sick: unhealthy after "), std::string::npos) << log;
}

TEST_F(WatchIntegrationTest, RollbackPutsThePreviousImageBackWhereItStillExists) {
  // Image ids are snapshotted before the run so that rollbacks can be told apart from new builds
  // afterwards.
  const std::map<std::string, std::string> before = nas_images();
  // --rollback is given without --wait, yet the reasons below carry watch results, so a watch runs
  // here too.
  const RunResult result = run({"-t", "portainer", "-a", "update_containers", "-e", "nas",
                                "--service-id", "all", "--rollback", "--json"},
                               watch_environment());
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const auto found = statuses(result, "container");
  // Six items are expected: good, plain, sick, crash, slow and gone. The ASSERT stops the test
  // before the .at() calls below could throw.
  ASSERT_EQ(found.size(), 6u) << result.out << result.err;
  EXPECT_EQ(found.at("sick").first, "rolled back") << found.at("sick").second;
  EXPECT_NE(found.at("sick").second.find("; rolled back to sha256:"), std::string::npos);
  EXPECT_EQ(found.at("crash").first, "rolled back") << found.at("crash").second;
  EXPECT_EQ(found.at("gone"),
            (std::pair<std::string, std::string>{
                "rollback failed",
                "unhealthy after 1 s; the previous image is gone (pruned): no rollback possible"}));
  EXPECT_EQ(found.at("good").first, "updated");
  // The rolled back containers run the image they ran before; the good one its new build.
  const std::map<std::string, std::string> after = nas_images();
  EXPECT_EQ(after.at("sick"), before.at("sick"));
  EXPECT_EQ(after.at("crash"), before.at("crash"));
  EXPECT_NE(after.at("good"), before.at("good"));
  // Three tags back (sick, crash, and gone's refused one), two recreates without a pull.
  EXPECT_EQ(count("POST", "/tag?repo=reg.lan%2F"), 3u);
  // Counts recreate requests whose body asks for no pull. That is two, for sick and crash; gone's
  // rollback is refused, so it gets no recreate.
  std::size_t unpulled = 0;
  for (const auto& entry : sim().journal("portainer")) {
    // Entries without a body default to "", which never matches.
    if (entry["path"].get<std::string>().ends_with("/recreate") &&
        entry.value("body", "").find("\"pullImage\":false") != std::string::npos) {
      ++unpulled;
    }
  }
  EXPECT_EQ(unpulled, 2u);
  const std::vector<std::string> messages = gotify_messages();
  ASSERT_EQ(messages.size(), 1u);
  // find rather than a prefix test, since the failures share one message and their position in it
  // is not fixed.
  EXPECT_NE(messages[0].find("sick (unhealthy after 1 s, rolled back)"), std::string::npos)
      << messages[0];
  EXPECT_NE(messages[0].find("gone (unhealthy after 1 s, previous image gone)"), std::string::npos);
}

TEST_F(WatchIntegrationTest, ARolloutThatPausesIsRolledBackByDocker) {
  const RunResult result = run({"-t", "portainer", "-a", "update_service", "-e", "m-s",
                                "--service-id", "all", "--update", "--rollback", "--json"},
                               watch_environment());
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const auto found = statuses(result, "service");
  // Services are keyed by their "service" member; shop_web passes while shop_cart's rollout is
  // rolled back.
  EXPECT_EQ(found.at("shop_web").first, "updated") << found.at("shop_web").second;
  EXPECT_EQ(found.at("shop_cart").first, "rolled back") << found.at("shop_cart").second;
  EXPECT_NE(found.at("shop_cart").second.find("paused after "), std::string::npos);
  // The per-task detail is indented four spaces under its service on standard error.
  EXPECT_NE(result.err.find("    task 1: failed"), std::string::npos) << result.err;
  // Exactly one service update is posted, and exactly one request asks for the previous spec, the
  // rollback of shop_cart.
  EXPECT_EQ(count("POST", "/update?version="), 1u);
  EXPECT_EQ(count("POST", "&rollback=previous"), 1u);
}

TEST_F(WatchIntegrationTest, CtrlCDuringTheWatchesSaysWhereEachItemWasLeft) {
  // A 60-second window keeps the watch running while the interrupt is typed.
  Environment env = watch_environment(60);
  // The shell ignores the interrupt through a no-op trap, runs the binary ("$0" with "$@"), and
  // then prints its exit status so the test can read it from the terminal.
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "trap : INT; \"$0\" \"$@\"; echo \"EXIT $?\"",
                                PCTL_BINARY,
                                "-t",
                                "portainer",
                                "-a",
                                "update_containers",
                                "-e",
                                "nas",
                                "--service-id",
                                "all",
                                "--wait"};
  // A pseudo-terminal lets the typed control character reach the program as it would from a
  // keyboard.
  PtyChild child(argv, 30, 160, env);
  ASSERT_TRUE(child.wait_for("Watching 6 containers")) << child.output();
  // Waiting for "good" makes sure the watch has reported progress before the interrupt arrives.
  ASSERT_TRUE(child.wait_for("good")) << child.output();
  child.type("\x03");
  EXPECT_TRUE(child.wait_for("Terminated by user")) << child.output();
  EXPECT_TRUE(child.wait_for("Left while being watched, as last seen:")) << child.output();
  // slow is still starting when the run stops, so it is listed with its last seen state.
  EXPECT_TRUE(child.wait_for("    slow: recreated, starting")) << child.output();
  // After the user interruption the binary exits with status 0, as the wrapper's echo shows.
  EXPECT_TRUE(child.wait_for("EXIT 0")) << child.output();
}

}  // namespace
}  // namespace pctl::testing
