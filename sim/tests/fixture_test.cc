/*
 * Checks that fixture text which is malformed is refused with an exact place and a reason, and
 * that well-formed fixtures build the expected model. Each malformed case goes through
 * parse_fixture_text and then build_model inside one try block, so a refusal from either stage
 * counts. The test checks three things on the FixtureError: its place, a fragment of its reason,
 * and the start of its describe() line. The demo fixture and a generated fixture are each checked
 * by building the model and inspecting what it holds.
 */
#include "fixture/fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fixture/generator.h"
#include "sim_harness.h"

namespace pctl::sim {
namespace {

// One refused fixture. name becomes the gtest case name and text is the raw JSON. place is the
// exact location the error must report: a JSON pointer such as /stacks/0/name, or a line and
// column for a syntax error. reason_part is a substring the reason must contain, so the wording
// around it may change.
struct BadFixture {
  const char* name;
  const char* text;
  const char* place;
  const char* reason_part;
};

class MalformedFixtureTest : public ::testing::TestWithParam<BadFixture> {};

// A case passes only if a FixtureError is thrown. Any other exception type escapes the catch and
// fails the test as an error.
TEST_P(MalformedFixtureTest, IsRefusedWithPlaceAndReason) {
  const BadFixture& bad = GetParam();
  try {
    // Parsing and model building run in one expression, so the test does not care which stage
    // refuses the text. Every call in this file passes 0 as the second argument.
    build_model(parse_fixture_text(bad.text), 0);
    // Reached only when both stages accept the text. Printing the text identifies the accepted
    // case among the parameters.
    FAIL() << "accepted: " << bad.text;
  } catch (const FixtureError& e) {
    EXPECT_EQ(e.place(), bad.place) << e.what();
    EXPECT_NE(e.reason().find(bad.reason_part), std::string::npos) << e.what();
    // rfind at position 0 tests that the string starts with the prefix. For UnknownTopLevelMember,
    // describe("f.json") must begin with "f.json: /endpoint: ".
    EXPECT_EQ(e.describe("f.json").rfind(std::string("f.json: ") + bad.place + ": ", 0), 0u);
  }
}

// Places are JSON pointers with 0-based indices. DuplicateEndpointId points at /endpoints/1/id
// because the second entry repeats id 1. TwoHeadsForOneBranch expects the two URLs, which differ
// only by a trailing slash, to count as one repository. ContainerNameClash expects the endpoint's
// own container s-x-1 to collide with the container that service x of stack s produces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFixtureTest,
    ::testing::Values(
        BadFixture{"SyntaxError", R"({"endpoints": [{"id": 1, "name": "a"},})", "line 1, column 39",
                   "syntax error"},
        BadFixture{"UnknownTopLevelMember", R"({"endpoint": []})", "/endpoint",
                   "unknown member 'endpoint'"},
        BadFixture{"IdNotAnInteger", R"({"endpoints": [{"id": "1", "name": "a"}]})",
                   "/endpoints/0/id", "expected an integer"},
        BadFixture{"BadEndpointStatus", R"({"endpoints": [{"id": 1, "name": "a", "status": 3}]})",
                   "/endpoints/0/status", "1 (up) or 2 (down)"},
        BadFixture{"DuplicateEndpointId",
                   R"({"endpoints": [{"id": 1, "name": "a"}, {"id": 1, "name": "b"}]})",
                   "/endpoints/1/id", "duplicate endpoint id 1"},
        BadFixture{"UnknownStackEndpoint", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 2}]})",
                   "/stacks/0/endpoint", "no endpoint with id 2"},
        BadFixture{"SwarmStackWithoutManager", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1, "type": "swarm"}]})",
                   "/stacks/0/type", "Swarm manager"},
        BadFixture{"UnnormalisedStackName", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "Gitea", "endpoint": 1}]})",
                   "/stacks/0/name", "normalised"},
        BadFixture{"WebhookNotUuid", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1, "webhook": "nope"}]})",
                   "/stacks/0/webhook", "not a UUID"},
        BadFixture{"UnknownImageStatus", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1,
                                   "services": [{"name": "x", "image": "i", "image_status": "old"}]}]})",
                   "/stacks/0/services/0/image_status", "unknown image status 'old'"},
        BadFixture{
            "ContainerNameClash",
            R"({"endpoints": [{"id": 1, "name": "a", "containers": [{"name": "s-x-1", "image": "i"}]}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1,
                                   "services": [{"name": "x", "image": "i"}]}]})",
            "/stacks/0/services", "has the name of another container"},
        BadFixture{"UnknownImageTableStatus", R"({"images": {"a:1": "fresh"}})", "/images/a:1",
                   "unknown image status"},
        BadFixture{"UnknownEdition", R"({"edition": "ee"})", "/edition", "\"be\" (Business)"},
        BadFixture{"CommitNotAnId", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1,
                                   "git": {"url": "https://g.example/r.git", "commit": "abc"}}]})",
                   "/stacks/0/git/commit", "40 lowercase hex digits"},
        BadFixture{"TwoHeadsForOneBranch", R"({"endpoints": [{"id": 1, "name": "a"}],
                       "stacks": [{"id": 1, "name": "s", "endpoint": 1,
                                   "git": {"url": "https://g.example/r.git",
                                           "head": "1111111111111111111111111111111111111111"}},
                                  {"id": 2, "name": "t", "endpoint": 1,
                                   "git": {"url": "https://g.example/r.git/",
                                           "head": "2222222222222222222222222222222222222222"}}]})",
                   "/stacks/1/git/head", "another stack gives this repository branch the head"},
        BadFixture{"DuplicateVaultToken",
                   R"({"vault": {"tokens": [{"token": "t"}, {"token": "t"}]}})",
                   "/vault/tokens/1/token", "duplicate Vault token"}),
    [](const ::testing::TestParamInfo<BadFixture>& case_info) {
      // The name field becomes the case's suffix in test output. gtest needs each one to be unique
      // and made only of letters, digits and underscores.
      return std::string(case_info.param.name);
    });

TEST(FixtureTest, UnreadableFileNamesTheFile) {
  try {
    read_fixture_file("/nonexistent/fixture.json");
    FAIL();
  } catch (const FixtureError& e) {
    // The place "/" is used for a failure about the whole file rather than one member. describe()
    // still puts the path first.
    EXPECT_EQ(e.describe("/nonexistent/fixture.json"),
              "/nonexistent/fixture.json: /: cannot read the file");
  }
}

TEST(FixtureTest, DemoFixtureDescribesTheDemoSite) {
  // PCTL_SOURCE_DIR makes the path absolute, so the test does not depend on the working directory.
  Model model = build_model(read_fixture_file(PCTL_SOURCE_DIR "/sim/fixtures/demo.json"), 0);
  // Collecting names into a set makes the comparison independent of the order of endpoints.
  std::set<std::string> names;
  for (const Endpoint& e : model.endpoints) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"m-s", "vm01", "rpi5", "nas", "rack"}));
  // endpoint() results are dereferenced without a null check, so the demo fixture must contain
  // endpoints with ids 1 and 5. A status of 2 is "down", matching the fixture rule "1 (up) or 2
  // (down)".
  EXPECT_TRUE(model.endpoint(1)->swarm_manager());
  EXPECT_EQ(model.endpoint(5)->status, 2);
  // Both Vault secret paths must be present exactly once.
  EXPECT_EQ(model.vault.secrets.count("portainer/token"), 1u);
  EXPECT_EQ(model.vault.secrets.count("port/token"), 1u);
}

TEST(GeneratorTest, MakesAValidFixtureOfTheAskedSize) {
  GeneratorOptions options;
  options.endpoints = 30;
  options.stacks = 120;
  options.containers = 1000;
  // The generated fixture goes through the same build_model check as a hand-written one, so any
  // invalid output would throw here.
  Model model = build_model(generate_fixture(options), 0);
  EXPECT_EQ(model.endpoints.size(), 30u);
  EXPECT_EQ(model.stacks.size(), 120u);
  std::size_t containers = 0;
  // Containers are held per endpoint, so the asked total of 1000 is compared with the sum over all
  // 30 endpoints.
  for (const Endpoint& e : model.endpoints) containers += e.containers.size();
  EXPECT_EQ(containers, 1000u);
}

}  // namespace
}  // namespace pctl::sim
