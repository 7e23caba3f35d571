// PORTAINERCTL_LABELS: containers and services labelled to opt out of image updates are excluded
// as --excluded excludes them, and only with the setting.

#include <map>

#include "product_fixture.h"

namespace pctl::testing {
namespace {

// Fixture that runs the product against a fixture of labelled containers and services, and reads
// back the JSON results and the simulator's requests.
class OptOutLabelsTest : public ProductTest {
 protected:
  void SetUp() override {
    ProductTest::SetUp();
    // fixture_ is set after the base SetUp has run.
    fixture_ = PCTL_SOURCE_DIR "/tests/integration/fixtures/opt_out_labels.json";
  }

  /// Each item's status in the --json document, by its name (|member|), and its id.
  struct Document {
    std::map<std::string, std::string> statuses;
    std::map<std::string, std::string> ids;
  };
  // The output must be a JSON array, or parse throws; items with the same name overwrite the
  // earlier entry in both maps.
  static Document read_document(const std::string& out, const std::string& member) {
    Document document;
    for (const auto& item : nlohmann::json::parse(out)) {
      document.statuses[item[member].get<std::string>()] = item["status"].get<std::string>();
      document.ids[item[member].get<std::string>()] = item["id"].get<std::string>();
    }
    return document;
  }

  /// The ids whose image status was asked for.
  std::vector<std::string> checked_ids() {
    std::vector<std::string> ids;
    for (const std::string& request : requests("portainer")) {
      const std::size_t end = request.find("/image_status");
      if (end == std::string::npos) continue;
      // For "/api/docker/2/containers/abc/image_status", end is the position of "/image_status"
      // and the reverse search from just before it finds the '/' ahead of "abc", so "abc" is
      // taken; paths without "/image_status" are skipped.
      const std::size_t start = request.rfind('/', end - 1) + 1;
      ids.push_back(request.substr(start, end - start));
    }
    return ids;
  }
};

TEST_F(OptOutLabelsTest, OptedOutContainersAreNotCheckedAndNeverMakeACheckFindSomething) {
  struct Case {
    const char* labels;  // PORTAINERCTL_LABELS; nullptr: unset
    int code;
    std::map<std::string, std::string> statuses;
  };
  // Unset and "off" behave alike: the outdated containers are found and exit status 3 reports
  // that. With "on", the two labelled containers become "excluded", nothing outdated remains, and
  // the status is 0.
  const Case cases[] = {
      {nullptr,
       3,
       {{"app-db-1", "up to date"},
        {"app-web-1", "outdated"},
        {"syncthing", "outdated"},
        {"whoami", "up to date"}}},
      {"off",
       3,
       {{"app-db-1", "up to date"},
        {"app-web-1", "outdated"},
        {"syncthing", "outdated"},
        {"whoami", "up to date"}}},
      {"on",
       0,
       {{"app-db-1", "up to date"},
        {"app-web-1", "excluded"},
        {"syncthing", "excluded"},
        {"whoami", "up to date"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels ? c.labels : "unset");
    sim().reset();
    Environment env = environment();
    if (c.labels) env["PORTAINERCTL_LABELS"] = c.labels;
    RunResult result = run({"-a", "update_containers", "-t", "portainer", "-e", "nas",
                            "--service-id", "all", "--check", "--json"},
                           env);
    // ASSERT rather than EXPECT, since the JSON parse below relies on a successful run's output.
    ASSERT_EQ(result.exit_code, c.code) << result.out << result.err;
    const Document document = read_document(result.out, "container");
    EXPECT_EQ(document.statuses, c.statuses) << result.out;
    const std::vector<std::string> checked = checked_ids();
    // For every container, being checked and getting an "App <name> excluded" line on standard
    // error must each hold exactly when its status is "excluded".
    for (const auto& [name, status] : c.statuses) {
      // An excluded container is skipped before its check, with the line --excluded gives it.
      const bool was_checked =
          std::find(checked.begin(), checked.end(), document.ids.at(name)) != checked.end();
      EXPECT_EQ(was_checked, status != "excluded") << name;
      EXPECT_EQ(result.err.find("App " + name + " excluded\n") != std::string::npos,
                status == "excluded")
          << result.err;
    }
  }
}

TEST_F(OptOutLabelsTest, AnOptedOutServiceIsCheckedAndNeverUpdated) {
  struct Case {
    const char* labels;
    std::vector<std::string> args;
    int code;
    std::string diun_status;
    std::size_t force_updates;
  };
  // Without labels, --check reports watch_diun outdated (status 3) and --update force-updates it
  // once. With "on" it is reported as excluded and never force-updated, in both modes.
  const Case cases[] = {
      {nullptr, {"--check"}, 3, "outdated", 0},
      {"on", {"--check"}, 0, "excluded", 0},
      {nullptr, {"--update"}, 0, "updated", 1},
      {"on", {"--update"}, 0, "excluded", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.labels ? c.labels : "unset") + " " + c.args[0]);
    sim().reset();
    Environment env = environment();
    if (c.labels) env["PORTAINERCTL_LABELS"] = c.labels;
    std::vector<std::string> args = {"-a",  "update_service", "-t",  "portainer", "-e",
                                     "m-s", "--service-id",   "all", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = run(args, env);
    ASSERT_EQ(result.exit_code, c.code) << result.out << result.err;
    const Document document = read_document(result.out, "service");
    EXPECT_EQ(document.statuses.at("watch_diun"), c.diun_status) << result.out;
    EXPECT_EQ(document.statuses.at("watch_proxy"), "up to date") << result.out;
    // Checked either way, as --excluded has services checked.
    const std::vector<std::string> checked = checked_ids();
    EXPECT_NE(std::find(checked.begin(), checked.end(), document.ids.at("watch_diun")),
              checked.end());
    // Counts every force-update request the simulator received, which must be 1 only in the unset
    // --update case.
    std::size_t force_updates = 0;
    for (const std::string& request : requests("portainer")) {
      if (request.find("/forceupdateservice") != std::string::npos) ++force_updates;
    }
    EXPECT_EQ(force_updates, c.force_updates);
  }
}

TEST_F(OptOutLabelsTest, AnUnusableValueIsOneLineAndStatus2BeforeAnythingIsContacted) {
  // Every value other than "on" or "off" is rejected here, including "1", "true" and "ON x". The
  // run exits with status 2 and one quoted line, and the empty journal shows no request was sent.
  for (const std::string value : {"yes", "true", "1", "ON x"}) {
    SCOPED_TRACE(value);
    sim().reset();
    Environment env = environment();
    env["PORTAINERCTL_LABELS"] = value;
    RunResult result = run(
        {"-a", "update_containers", "-t", "portainer", "-e", "nas", "--service-id", "all"}, env);
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_EQ(result.err, "PORTAINERCTL_LABELS must be on or off, not \"" + value + "\".\n");
    EXPECT_TRUE(sim().journal().empty());
  }
}

}  // namespace
}  // namespace pctl::testing
