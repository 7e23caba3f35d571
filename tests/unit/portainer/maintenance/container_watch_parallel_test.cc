/*
 * Checks that update_containers, run with --wait on every container of endpoint m-s, polls the
 * recreated containers from threads other than the test's own and still prints each outcome in the
 * order of the status lines. A fake platform answers each route the run takes: the endpoint and
 * container lists, one image status per container, an inspect and a recreate per outdated
 * container, then repeated inspects of the new ids. The test then reads stdout, stderr, the Gotify
 * notice, and the thread each request ran on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"

namespace pctl {
namespace watch_pool_test {

const std::string kPoolBase = "http://pt.test/api";
const std::string kPoolGotify = "http://gotify.test/message";
// Marker expected before a passed outcome in stdout; kPoolErr is the marker expected before a
// failed one on stderr.
const std::string kPoolOk = "\x1b[92m\xE2\x9C\x94\x1b[0m";
const std::string kPoolErr = "\x1b[91m\xE2\x9C\x96\x1b[0m";

// Builds an inspect answer for the fake: the name gets Docker's leading slash, Config.Image is
// always name + ":latest", and the State is always running with the given health status.
std::string pool_look(const std::string& id, const std::string& name, const std::string& image,
                      const std::string& health) {
  return compact_json(Json{{"Id", id},
                           {"Name", "/" + name},
                           {"Image", image},
                           {"RestartCount", 0},
                           {"State", {{"Status", "running"}, {"Health", {{"Status", health}}}}},
                           {"Config", {{"Image", name + ":latest"}}}});
}

TEST(ContainerWatchPoolTest, WatchesRunBesideEachOtherAndReportInTheOrderOfTheStatusLines) {
  testing::FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  args.endpoint_id = "m-s";
  args.service_id = "all";
  args.wait = true;
  fake.env.set("PORTAINER_URL", kPoolBase);
  fake.env.set("GOTIFY_URL", kPoolGotify);
  fake.env.set("GOTIFY_TOKEN", "AbCdEf-123456_7");
  testing::FakeHttp& http = fake.http;
  const std::string& base = kPoolBase;
  http.expect("GET", base + "/endpoints").reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])");
  http.expect("GET", base + "/stacks").reply(200, "[]").repeatedly();
  // Four containers are listed, but only the three reported outdated below are recreated, which is
  // why the header expects "Watching 3 containers".
  http.expect("GET", base + "/endpoints/1/docker/containers/json?all=1")
      .reply(200, R"([{"Names": ["/web"], "Id": "w1", "Image": "web:1"},
                      {"Names": ["/web-db"], "Id": "w2", "Image": "postgres:16"},
                      {"Names": ["/web_worker"], "Id": "w3", "Image": "worker:2"},
                      {"Names": ["/Alpha"], "Id": "a1", "Image": "alpha:3"}])");
  PortainerApi api("portainer", args, fake.platform, read_settings(fake.platform.env));
  auto status = [&](const std::string& id, const std::string& answer) {
    http.expect("GET", base + "/docker/1/containers/" + id + "/image_status?refresh=true")
        .reply(200, answer);
  };
  // w2 answers "updated", so it gets no inspect or recreate and is never watched.
  status("a1", R"({"Status":"outdated"})");
  status("w1", R"({"Status":"outdated"})");
  status("w2", R"({"Status":"updated"})");
  status("w3", R"({"Status":"outdated"})");
  // Alpha is the slowest to become healthy, web_worker fails at once: each line still comes
  // in its turn.
  const std::vector<std::pair<std::string, std::string>> containers = {
      {"a1", "Alpha"}, {"w1", "web"}, {"w3", "web_worker"}};
  // Each watched container has an old image sha256:old<id> before the recreate, and a new
  // container <id>n with sha256:new<id> that starts in "starting".
  for (const auto& [id, name] : containers) {
    http.expect("GET", base + "/endpoints/1/docker/containers/" + id + "/json")
        .reply(200, pool_look(id, name, "sha256:old" + id, "healthy"));
    http.expect("POST", base + "/docker/1/containers/" + id + "/recreate")
        .reply(200, pool_look(id + "n", name, "sha256:new" + id, "starting"));
  }
  // The new Alpha container answers "starting" on its first four looks, so its watch lasts the
  // longest of the three.
  for (int i = 0; i < 4; ++i) {
    http.expect("GET", base + "/endpoints/1/docker/containers/a1n/json")
        .reply(200, pool_look("a1n", "Alpha", "sha256:newa1", "starting"));
  }
  // Once the four one-off answers are used up, every later look at a1n answers healthy.
  http.expect("GET", base + "/endpoints/1/docker/containers/a1n/json")
      .reply(200, pool_look("a1n", "Alpha", "sha256:newa1", "healthy"))
      .repeatedly();
  http.expect("GET", base + "/endpoints/1/docker/containers/w1n/json")
      .reply(200, pool_look("w1n", "web", "sha256:neww1", "healthy"))
      .repeatedly();
  // web_worker's new container is unhealthy on its first look, so its watch ends at once.
  http.expect("GET", base + "/endpoints/1/docker/containers/w3n/json")
      .reply(200, pool_look("w3n", "web_worker", "sha256:neww3", "unhealthy"))
      .repeatedly();
  http.expect("POST", kPoolGotify).reply(200, "{}");

  const UpdateTally tally = api.update_containers();
  // The first result passed its watch and the fourth failed it; w2, which was never recreated,
  // fills one of the places between them.
  EXPECT_EQ(update_status_name(tally.results.at(0).status), "updated");
  EXPECT_EQ(update_status_name(tally.results.at(3).status), "unhealthy");

  const std::string out = fake.out();
  const std::size_t header = out.find("Watching 3 containers after the update");
  ASSERT_NE(header, std::string::npos) << out;
  // Names are padded to 12 characters before the outcome: "Alpha" gets 7 spaces, "web" 9 and
  // "web_worker" 2.
  const std::size_t alpha = out.find("Alpha       " + kPoolOk + " healthy after", header);
  const std::size_t web = out.find("web         " + kPoolOk + " healthy after", header);
  const std::size_t worker = out.find("web_worker  ", header);
  // Alpha finishes last but must still print first, and web_worker, which fails first, must print
  // last.
  EXPECT_LT(alpha, web) << out;
  EXPECT_LT(web, worker) << out;
  // The failure's line goes to stderr, not stdout.
  EXPECT_NE(fake.err().find(kPoolErr + " unhealthy after"), std::string::npos);
  // The Gotify POST is the last request the run makes.
  const HttpRequest notice = http.requests().back();
  ASSERT_EQ(notice.url, kPoolGotify);
  // Field 1 of the form is the message text: passed names first, then failed ones with their
  // reason; "0 s" because web_worker failed on its first look.
  EXPECT_EQ(std::get<FormBody>(notice.body).fields.at(1).second,
            "Services updated: Alpha, web; failed after the update: web_worker (unhealthy after "
            "0 s)");
  // The looks went out from the pool's threads, not the run's.
  const std::vector<std::string> lines = http.request_lines();
  // request_threads holds one thread id for each entry of request_lines, at the same index.
  const std::vector<std::thread::id> threads = http.request_threads();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the polls of the new Alpha container are checked, since those are the looks made by the
    // watch.
    if (lines[i].find("a1n/json") != std::string::npos) {
      EXPECT_NE(threads[i], std::this_thread::get_id());
    }
  }
}

}  // namespace watch_pool_test
}  // namespace pctl
