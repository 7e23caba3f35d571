/*
 * Tests stack creation from a compose repository: the stack name check, the JSON body for
 * repository stacks, and create_stack on the StackCreateTest fixture. The fixture sets the four
 * repository settings in the fake environment. Through on_run, it writes its repository map into
 * the folder each successful clone command names, so a clone lays out compose and .env files in
 * the memory file system. create_stack clones while holding a turn on the clone folder, reads the
 * element's files and sends the create request. It then confirms or follows the new stack and
 * stops its containers unless autostart is set.
 */
#include <regex>

#include "portainer/stacks/create_body.h"
#include "portainer/stacks/name.h"
#include "portainer/stacks/profiles.h"
#include "portainer/stacks/stack_creation.h"
#include "test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;

class StackCreateTest : public StackOpsTest {
 protected:
  StackCreateTest() {
    fake_.env.set("PORTAINER_GIT_URL", "git@git.test:home/docker-compose.git");
    fake_.env.set("PORTAINER_REPOSITORY_URL", "https://git.test/home/docker-compose.git");
    fake_.env.set("PORTAINER_REPOSITORY_USERNAME", "bot");
    fake_.env.set("PORTAINER_REPOSITORY_PASSWORD", "pat-0123456789abcdefghijkl");
    // Every clone lays out the compose repository in its folder of the memory file system.
    fake_.processes.on_run = [this](const Lines& argv) {
      // A test that sets a non-zero exit_status makes the clone fail, and a failed clone writes no
      // files.
      if (fake_.processes.exit_status != 0) return;
      for (const auto& [path, content] : repository) {
        // argv.back() is the clone's destination folder, as the argument lists checked below show.
        fake_.files.files[argv.back() + "/" + path] = content;
      }
    };
  }
  // gitea's swarm .env uses CRLF line ends; mealie has a compose file but no .env and no swarm
  // file.
  std::map<std::string, std::string> repository{
      {"__swarm/gitea/gitea-swarm.yml", "services: {}\n"},
      {"__swarm/gitea/.env", "RESTART=no\r\nHW_MODE=gpu\r\nTZ=UTC\r\n"},
      {"gitea/docker-compose.yml", "services: {}\n"},
      {"gitea/.env", "RESTART=no\nLOGGING=json\nHW_MODE1=x\n"},
      {"mealie/docker-compose.yml", "services: {}\n"}};
};

// Names that stay one ordinary path segment pass, including ..x and all. Empty, ., .., either
// slash and a NUL byte are each refused with a description.
TEST(StackName, OnlyANameThatStaysOneFolderOfTheCloneIsAccepted) {
  struct Case {
    std::string name;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"linkding", std::nullopt},
      {"uptime-kuma", std::nullopt},
      {"..x", std::nullopt},
      {"all", std::nullopt},
      {"", "is empty"},
      {".", "is \".\""},
      {"..", "is \"..\""},
      {"../x", "holds \"/\""},
      {"/etc", "holds \"/\""},
      {"a\\b", "holds \"\\\""},
      {std::string("a\0b", 3), "holds a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_name_problem(c.name), c.problem) << c.name;
}

// The body keeps a fixed member order. The swarm form differs only in composeFile and
// ConfigFilePath pointing at the __swarm file, a set swarmID and a type member added last.
TEST(StackCreateBody, MembersInOrderForBothStackModes) {
  const RepositoryAccess repository{"https://git.test/r.git", "bot", "secret"};
  const Json env = Json::array({{{"name", "A"}, {"value", "1"}}});
  // std::nullopt as the swarm id gives the standalone form, whose swarmID is null.
  const Json standalone = repository_stack_body("gitea", env, "w-1", repository, std::nullopt);
  EXPECT_EQ(
      standalone.dump(),
      R"({"Name":"gitea","Env":[{"name":"A","value":"1"}],"AdditionalFiles":[],)"
      R"("AutoUpdate":{"forcePullImage":true,"forceUpdate":false,"webhook":"w-1"},)"
      R"("repositoryURL":"https://git.test/r.git","ReferenceName":"refs/heads/main",)"
      R"("composeFile":"gitea/docker-compose.yml","ConfigFilePath":"gitea/docker-compose.yml",)"
      R"("repositoryAuthentication":true,"repositoryUsername":"bot","repositoryPassword":"secret",)"
      R"("AuthorizationType":0,"TLSSkipVerify":false,"supportRelativePath":true,)"
      R"("fromAppTemplate":false,"registries":[6,3],"FromAppTemplate":false,"Namespace":"",)"
      R"("CreatedByUserId":"","Webhook":"","filesystemPath":"/share/docker_data/portainer/portainer-data/",)"
      R"("RegistryID":4,"isDetachedFromGit":true,"method":"repository","swarmID":null})");

  const Json swarm = repository_stack_body("gitea", env, "w-1", repository, "cluster-9");
  Json expected = standalone;
  expected["composeFile"] = expected["ConfigFilePath"] = "__swarm/gitea/gitea-swarm.yml";
  expected["swarmID"] = "cluster-9";
  expected["type"] = "swarm";
  EXPECT_EQ(swarm.dump(), expected.dump());
}

// On m-s the swarm id comes from docker info. The create's 500 refusal goes to err and marks the
// item failed, yet the stack is still looked for. Three failed listings and then a found one give
// three 10 s sleeps before its container is stopped.
TEST_F(StackCreateTest, SwarmCreationConfirmsWithRetriesThenStopsItsContainers) {
  args_.endpoint_id = "m-s";
  args_.debug = true;
  // Debug output is expected to show the request body, with the repository password masked.
  client()._debug = true;
  fake_.http.expect("GET", url("/endpoints/1/docker/info"))
      .reply(200, R"({"Swarm":{"Cluster":{"ID":"cluster-1"}}})");
  fake_.http.expect("POST", url("/stacks/create/swarm/repository?endpointId=1"))
      .reply(500, R"({"message":"Unable to deploy"})");
  for (int i = 0; i < 3; ++i) fake_.http.expect("GET", url("/stacks")).reply(500, "");
  fake_.http.expect("GET", url("/stacks"))
      .reply(200, R"([{"Id": 50, "Name": "gitea", "EndpointId": 1}])");
  fake_.http.expect("GET", label_filter(1, "gitea"))
      .reply(200, R"([{"Names":["/gitea_server.1"]}])");
  fake_.http.expect("POST", url("/endpoints/1/docker/containers/gitea_server.1/stop")).reply(204);

  client().create_stack("m-s", {"gitea"});

  // git gets low-speed abort options and -- before the URL, with the fresh folder /clone.new-1 as
  // the last argument. It runs under a 240 s deadline with terminal prompts turned off.
  EXPECT_EQ(fake_.processes.ran,
            (std::vector<Lines>{{"git", "-c", "http.lowSpeedLimit=256", "-c",
                                 "http.lowSpeedTime=120", "clone", "--quiet", "--",
                                 "git@git.test:home/docker-compose.git", "/clone.new-1"}}));
  ASSERT_EQ(fake_.processes.options.size(), 1u);
  EXPECT_EQ(fake_.processes.options[0].deadline, std::chrono::seconds(240));
  EXPECT_EQ(fake_.processes.options[0].environment,
            (std::vector<std::pair<std::string, std::string>>{{"GIT_TERMINAL_PROMPT", "0"}}));
  // After cloning, the fresh clone is installed in place of the clone folder.
  EXPECT_EQ(fake_.clone_folders.installed, (Lines{"/clone.new-1"}));
  Json body;
  // The body of the last create POST is kept for inspection.
  for (const auto& request : fake_.http.requests()) {
    if (request.method == "POST" && request.url.find("/create/") != std::string::npos) {
      body = Json::parse(std::get<TextBody>(request.body).content);
    }
  }
  // The CRLF lines of the swarm .env are read without the CR, and HW_MODE gpu is sent as cpu.
  EXPECT_EQ(body["Env"],
            Json::parse(R"([{"name":"RESTART","value":"no"},{"name":"HW_MODE","value":"cpu"},
                                         {"name":"TZ","value":"UTC"}])"));
  EXPECT_EQ(body["swarmID"], "cluster-1");
  EXPECT_EQ(body["composeFile"], "__swarm/gitea/gitea-swarm.yml");
  // As in the swarm body built above, the body starts with Name and ends with type.
  EXPECT_EQ(body.items().begin().key(), "Name");
  EXPECT_EQ((--body.end()).key(), "type");
  // The webhook is a fresh version-4 UUID in lowercase hex.
  const std::string webhook = body["AutoUpdate"]["webhook"];
  EXPECT_TRUE(std::regex_match(
      webhook, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << webhook;

  const std::string out = fake_.out();
  EXPECT_NE(out.find("Folder '/clone' does not exist.\nWorking on gitea , stack mode: swarm\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"repositoryPassword\":\"********\""), std::string::npos);
  EXPECT_EQ(out.find("pat-0123456789"), std::string::npos);
  // The refusal is a failed item's line; the stack is looked for all the same.
  EXPECT_EQ(fake_.err(), "{\"message\":\"Unable to deploy\"}\n");
  EXPECT_TRUE(client().item_failed());
  // Progress lines overwrite one another through a carriage return and count attempts out of 50.
  EXPECT_NE(out.find("Waiting for stack gitea to be created...0/50\r"
                     "Waiting for stack gitea to be created...1/50\r"
                     "Waiting for stack gitea to be created...2/50\r"
                     "    > Stopping gitea_server.1\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(fake_.clock.sleeps,
            (std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(10))));
}

// Fifty-one failed listings, attempts 0 through 50, take one sleep each. The last progress line
// ends at 50/50, and the error names the stack and the endpoint.
TEST_F(StackCreateTest, ConfirmationGivesUpAfterFiftyOneAttempts) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/stacks/create/standalone/repository?endpointId=2"))
      .reply(200, R"({"Id": 51})");
  for (int i = 0; i < 51; ++i) fake_.http.expect("GET", url("/stacks")).reply(503, "");
  client().create_stack("vm01", {"gitea"}, "git", false, "compose");
  EXPECT_EQ(fake_.clock.sleeps.size(), 51u);
  const std::string out = fake_.out();
  EXPECT_TRUE(out.ends_with("...50/50\r")) << out;
  EXPECT_EQ(fake_.err(), "Error retrieving stack gitea after creation: vm01\n");
}

// nginx already exists on m-s and counts as done, with no error. mealie lacks its swarm compose
// file and all has no profile on m-s; both failed, and the error lists the endpoints that have a
// profile.
TEST_F(StackCreateTest, ExistingStacksMissingFilesAndProfilesAreSkippedWithALine) {
  args_.endpoint_id = "m-s";
  client();
  fake_.http.expect("GET", url("/endpoints/1/docker/info"))
      .reply(200, R"({"Swarm":{"Cluster":{"ID":"cluster-1"}}})")
      .repeatedly();
  client().create_stack("m-s", {"nginx", "mealie", "all"});
  // A stack that exists already is as asked; the skipped ones failed.
  EXPECT_EQ(fake_.out(),
            "Folder '/clone' does not exist.\n"
            "\x1b[92m\xE2\x9C\x93\x1b[0m >> Stack nginx already exist\n"
            "Working on mealie , stack mode: swarm\n");
  EXPECT_EQ(fake_.err(),
            "No compose file __swarm/mealie/mealie-swarm.yml in the compose repository; mealie "
            "skipped.\n"
            "Endpoint m-s has no stack profile for \"all\"; profiles exist for rack, m-server, "
            "rpi5, nas.\n");
  EXPECT_TRUE(client().item_failed());
  EXPECT_EQ(fake_.processes.ran.size(), 3u);  // one fresh clone per element
}

// vm01 reports no swarm cluster id, so a swarm creation of gitea is skipped before any clone. Then
// every clone fails, and upload mode skips each element after one error line.
TEST_F(StackCreateTest, EndpointOutsideASwarmAndFailedClonesSkipTheElement) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("GET", url("/endpoints/2/docker/info")).reply(200, R"({"Swarm":{}})");
  client().create_stack("vm01", {"gitea"});
  EXPECT_EQ(
      fake_.err(),
      "Endpoint vm01 is not a Swarm manager or cannot be reached (no Swarm cluster id); gitea "
      "skipped.\n");
  EXPECT_TRUE(fake_.processes.ran.empty());

  fake_.out_stream.str("");
  fake_.err_stream.str("");
  fake_.processes.exit_status = 128;
  // In the message, the CR, LF and trailing blank lines of the git error are folded into single
  // spaces or dropped.
  fake_.processes.error_text =
      "ssh: connect to host git.test port 22: Connection refused\r\nfatal: Could not read\n\n";
  client().create_stack("vm01", {"gitea", "mealie"}, "upload");
  EXPECT_EQ(fake_.out(), "Folder '/clone' does not exist.\nFolder '/clone' does not exist.\n");
  EXPECT_EQ(fake_.err(),
            "Cannot clone the compose repository into /clone: ssh: connect to host git.test port "
            "22: Connection refused fatal: Could not read\n"
            "gitea skipped.\n"
            "Cannot clone the compose repository into /clone: ssh: connect to host git.test port "
            "22: Connection refused fatal: Could not read\n"
            "mealie skipped.\n");
}

// A clone folder refused by the check ends the run with a FatalError of code 1 before any process
// runs or any request is sent.
TEST_F(StackCreateTest, ARefusedCloneFolderStopsTheRunBeforeAnythingIsClonedOrSent) {
  args_.endpoint_id = "m-s";
  client();
  fake_.clone_folders.refused["/clone"] = "is not a clone made by portainerctl";
  try {
    client().create_stack("m-s", {"gitea"});
    ADD_FAILURE() << "no FatalError";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(),
                 "PORTAINERCTL_REPO_DIR=/clone is not a clone made by portainerctl; move it away "
                 "or choose another folder. Nothing was changed.");
  }
  EXPECT_TRUE(fake_.processes.ran.empty());
  EXPECT_TRUE(sent().empty());  // not even the Swarm id is asked for
}

// Another run replacing its clone leaves, for a moment, no clone at the path: the look before
// anything is cloned is judged again once that run's turn is over.
TEST_F(StackCreateTest, ACloneFolderRefusedWhileAnotherRunReplacesItIsJudgedAgainInTurn) {
  // /clone.lock makes the first refused look wait for the turn, and on_turn clears the refusal, so
  // the second judgement passes and the clone is attempted.
  args_.endpoint_id = "vm01";
  client();
  fake_.clone_folders.refused["/clone"] = "is not a clone made by portainerctl";
  fake_.clone_folders.on_turn = [&] { fake_.clone_folders.refused.clear(); };
  fake_.files.files["/clone.lock"] = "";  // the other run's turn
  fake_.processes.exit_status = 128;      // the clone itself fails: no stack is sent
  fake_.processes.error_text = "fatal: Could not read";
  client().create_stack("vm01", {"gitea"}, "upload");
  // There are two turns at /clone, the refused look's and the element's own, and none is still
  // held at the end.
  EXPECT_EQ(fake_.clone_folders.turns, (Lines{"/clone", "/clone"}));
  EXPECT_EQ(fake_.clone_folders.turns_held, 0);
  EXPECT_EQ(fake_.processes.ran.size(), 1u) << fake_.err();
}

TEST_F(StackCreateTest, EachElementHoldsItsTurnAtTheCloneFolderAndOneNotGivenStopsTheRun) {
  args_.endpoint_id = "vm01";
  client();
  int held_while_cloning = 0;
  fake_.processes.on_run = [&](const std::vector<std::string>&) {
    // turns_held is sampled while the clone process runs.
    held_while_cloning = fake_.clone_folders.turns_held;
  };
  client().create_stack("vm01", {"gitea", "mealie"}, "upload");
  EXPECT_EQ(fake_.clone_folders.turns, (Lines{"/clone", "/clone"}));
  EXPECT_EQ(held_while_cloning, 1);
  EXPECT_EQ(fake_.clone_folders.turns_held, 0);

  // With busy set, no turn is given and the run stops with the message about the 10-minute wait.
  fake_.clone_folders.busy = true;
  try {
    client().create_stack("vm01", {"gitea"}, "upload");
    ADD_FAILURE() << "no FatalError";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(),
                 "PORTAINERCTL_REPO_DIR=/clone is still in use by another run of portainerctl "
                 "after 10 minutes (it holds /clone.lock); nothing more was created.");
  }
  // Both clones are from the first create_stack call; the busy one cloned nothing.
  EXPECT_EQ(fake_.processes.ran.size(), 2u);  // nothing cloned without the turn
}

// A dry run clones into numbered scratch folders and discards each one after its element. It
// installs nothing and leaves the memory file system empty.
TEST_F(StackCreateTest, ADryRunReadsAScratchCloneAndRemovesItAfterEachElement) {
  args_.endpoint_id = "vm01";
  args_.dry_run = true;
  client();
  client().create_stack("vm01", {"gitea", "mealie"}, "git", false, "compose");
  ASSERT_EQ(fake_.processes.ran.size(), 2u);
  EXPECT_EQ(fake_.processes.ran[0].back(), "/scratch-1");
  EXPECT_EQ(fake_.processes.ran[1].back(), "/scratch-2");
  EXPECT_TRUE(fake_.clone_folders.installed.empty());
  EXPECT_EQ(fake_.clone_folders.discarded, (Lines{"/scratch-1", "/scratch-2"}));
  EXPECT_TRUE(fake_.files.files.empty());
  // The dry run showed gitea's request with the values of its .env.
  EXPECT_NE(fake_.out().find(R"("Env":[{"name":"RESTART","value":"no"})"), std::string::npos)
      << fake_.out();
}

// Each missing setting stops create_stack in the mode that needs it, with a message starting with
// its name: the git URL for upload, and the repository URL and credentials for git.
TEST_F(StackCreateTest, MissingSettingsStopBeforeAnythingIsClonedOrSent) {
  args_.endpoint_id = "vm01";
  struct Case {
    std::string unset;
    std::string mode;
  };
  const Case cases[] = {{"PORTAINER_GIT_URL", "upload"},
                        {"PORTAINER_REPOSITORY_URL", "git"},
                        {"PORTAINER_REPOSITORY_USERNAME", "git"},
                        {"PORTAINER_REPOSITORY_PASSWORD", "git"}};
  for (const auto& c : cases) {
    // The value is kept so it can be restored for the next case.
    std::string kept = *fake_.env.get(c.unset);
    fake_.env.unset(c.unset);
    // The settings are read when the client is built.
    client_.reset();
    try {
      client().create_stack("vm01", {"gitea"}, c.mode, false, "compose");
      ADD_FAILURE() << c.unset;
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.unset + " is not set: ", 0), 0u) << e.what();
    }
    fake_.env.set(c.unset, kept);
  }
  EXPECT_TRUE(fake_.processes.ran.empty());
  EXPECT_TRUE(sent().empty());
}

// Without autostart, the created stack's containers are listed and stopped; with it, no stop line
// is printed.
TEST_F(StackCreateTest, AutostartKeepsTheContainersOfACreatedStackRunning) {
  for (bool autostart : {false, true}) {
    SCOPED_TRACE(autostart);
    client_.reset();
    args_.endpoint_id = "vm01";
    client();
    fake_.http.expect("POST", url("/stacks/create/standalone/repository?endpointId=2"))
        .reply(200, R"({"Id": 70})");
    fake_.http.expect("GET", url("/stacks"))
        .reply(200, R"([{"Id": 70, "Name": "gitea", "EndpointId": 2, "Type": 2}])");
    if (!autostart) {
      fake_.http.expect("GET", label_filter(2, "gitea"))
          .reply(200, R"([{"Names":["/gitea-web-1"]}])");
      fake_.http.expect("POST", url("/endpoints/2/docker/containers/gitea-web-1/stop")).reply(204);
    }
    client().create_stack("vm01", {"gitea"}, "git", autostart, "compose");
    EXPECT_EQ(fake_.out().find("    > Stopping gitea-web-1\n") != std::string::npos, !autostart)
        << fake_.out();
  }
}

// upload sends the same multipart request as file mode, and part 1 holds the stack name.
TEST_F(StackCreateTest, UploadIsTheFileModeByAnotherName) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=2"))
      .reply(200, R"({"Id": 61})");
  client().create_stack("vm01", {"mealie"}, "upload");
  ASSERT_FALSE(fake_.http.requests().empty());
  const HttpRequest sent_last = fake_.http.requests().back();
  ASSERT_TRUE(std::holds_alternative<MultipartBody>(sent_last.body));
  EXPECT_EQ(std::get<MultipartBody>(sent_last.body).parts.at(1).content, "mealie");
}

// The env part is built from the element's .env with LOGGING and HW_MODE1 replaced, and mealie,
// which has no .env, gets an empty array. A 409 means the stack already exists and is not a
// failure; a 500 is a failure.
TEST_F(StackCreateTest, UploadSendsTheComposeFileAndAnEmptyEnvAfterOneWithValues) {
  args_.endpoint_id = "m-s";
  client();
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=1"))
      .reply(200, R"({"Id": 60})");
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=1"))
      .reply(409, R"({"message":"exists"})", "Conflict");
  client().create_stack("m-s", {"gitea", "mealie"}, "file");
  std::vector<MultipartBody> forms;
  for (const auto& request : fake_.http.requests()) {
    if (auto* form = std::get_if<MultipartBody>(&request.body)) forms.push_back(*form);
  }
  ASSERT_EQ(forms.size(), 2u);
  auto part = [](const MultipartBody& form, std::size_t i) { return form.parts.at(i); };
  EXPECT_EQ(part(forms[0], 0).name, "EndpointId");
  EXPECT_EQ(part(forms[0], 0).content, "1");
  EXPECT_EQ(part(forms[0], 1).content, "gitea");
  // By default LOGGING json becomes syslog and HW_MODE1 x becomes cpu, while RESTART keeps its
  // value.
  EXPECT_EQ(Json::parse(part(forms[0], 2).content),
            Json::parse(R"([{"name":"RESTART","value":"no"},{"name":"LOGGING","value":"syslog"},
                            {"name":"HW_MODE1","value":"cpu"}])"));
  EXPECT_EQ(part(forms[0], 3).name, "file");
  EXPECT_EQ(part(forms[0], 3).file_name, "docker-compose.yml");
  EXPECT_EQ(part(forms[0], 3).content, "services: {}\n");
  EXPECT_EQ(part(forms[1], 2).content, "[]");
  const std::string out = fake_.out();
  EXPECT_NE(out.find("Working on gitea\nFound LOGGING env var.\nFound HW_MODE env var.\n"),
            std::string::npos)
      << out;
  // Portainer's 409: the stack exists already, which is as asked.
  EXPECT_NE(out.find("Working on mealie\nNo env file mealie/.env in the compose repository: no "
                     "env values are sent.\n\x1b[92m\xE2\x9C\x93\x1b[0m >> Stack mealie already "
                     "exist\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(client().item_failed());

  // The same mealie upload answered with a 500 prints a not-created line and makes the item
  // failed.
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=1"))
      .reply(500, R"({"message":"deploy failed"})", "Internal Server Error");
  client().create_stack("m-s", {"mealie"}, "file");
  EXPECT_NE(fake_.err().find("Stack mealie was not created: "), std::string::npos) << fake_.err();
  EXPECT_TRUE(client().item_failed());
}

TEST_F(StackCreateTest, TheCreationsEnvChoicesGiveHwAndJournald) {
  // Nothing in the program sets them; a caller that does gets the other values.
  args_.endpoint_id = "m-s";
  // With both choices set, HW_MODE1 becomes hw and LOGGING becomes journald.
  client().stack_creation().hw_mode = true;
  client().stack_creation().log_mode = true;
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=1"))
      .reply(200, R"({"Id": 60})");
  client().create_stack("m-s", {"gitea"}, "file");
  std::vector<MultipartBody> forms;
  for (const auto& request : fake_.http.requests()) {
    if (auto* form = std::get_if<MultipartBody>(&request.body)) forms.push_back(*form);
  }
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(Json::parse(forms[0].parts.at(2).content),
            Json::parse(R"([{"name":"RESTART","value":"no"},{"name":"LOGGING","value":"journald"},
                            {"name":"HW_MODE1","value":"hw"}])"));
}

// Creating all on m-server walks its profile in order from a single clone. Each stack is confirmed
// from a listing of the stacks made so far, and a RESTART of unless-stopped is sent as always.
TEST_F(StackCreateTest, AllOnMServerCreatesItsProfileInOrderAndStopsAllButPihole) {
  own_site_ = true;
  args_.endpoint_id = "m-server";
  fake_.http.expect("GET", url("/endpoints"))
      .reply(200, R"([{"Id": 9, "Name": "m-server", "Status": 1}])")
      .repeatedly();
  fake_.http.expect("GET", url("/stacks")).reply(200, "[]");
  fake_.http.expect("GET", url("/endpoints/9/docker/containers/json?all=1")).reply(200, "[]");
  client();
  const std::vector<std::string> profile = *stack_profile("m-server", false);
  repository.clear();
  Json listed = Json::array();
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const std::string& stack = profile[i];
    repository[stack + "/docker-compose.yml"] = "services: {}\n";
    repository[stack + "/.env"] = "RESTART=unless-stopped\n";
    fake_.http.expect("POST", url("/stacks/create/standalone/repository?endpointId=9"))
        .reply(200, "{\"Id\": " + std::to_string(100 + i) + "}");
    // Each confirmation finds the stacks made so far.
    listed.push_back({{"Id", 100 + i}, {"Name", stack}, {"EndpointId", 9}});
    fake_.http.expect("GET", url("/stacks")).reply(200, listed.dump());
    // pihole gets no container lookup, because it is the one stack whose containers are not
    // stopped.
    if (stack != "pihole") fake_.http.expect("GET", label_filter(9, stack)).reply(200, "[]");
  }
  client().create_stack("m-server", {"all"}, "git", false, "compose");

  std::vector<std::string> created;
  for (const auto& request : fake_.http.requests()) {
    if (request.method != "POST") continue;
    const Json body = Json::parse(std::get<TextBody>(request.body).content);
    created.push_back(body["Name"]);
    EXPECT_EQ(body["Env"][0]["value"], "always") << body["Name"];
  }
  EXPECT_EQ(created, profile);
  EXPECT_EQ(fake_.processes.ran.size(), 1u);  // one clone for the whole profile
}

/// A deploy in the background, as servers from 2.41 answer a create: the record at Status 3,
/// then what its record says at each look (every 5 s for 12 s).
struct BackgroundDeployCase {
  // This names the test instance.
  const char* what;
  std::vector<int> statuses;  // the record's Status at each look; the last repeated
  // This is the text expected on out after the following line.
  std::string out_end;
  std::string err;
  // These are the sleeps taken while following the deploy.
  std::vector<std::chrono::milliseconds> sleeps;
};

// The record's history holds Status 3 and then the given status, with the message on the latest
// entry; the top-level Status repeats the given status.
std::string deploying_record(int status, const std::string& message = "") {
  return R"({"Id":61,"Name":"mealie","EndpointId":2,"Status":)" + std::to_string(status) +
         R"(,"DeploymentStatus":[{"Status":3,"Time":1,"Message":""},{"Status":)" +
         std::to_string(status) + R"(,"Time":2,"Message":")" + message + R"("}]})";
}

class BackgroundDeployTest : public StackCreateTest,
                             public ::testing::WithParamInterface<BackgroundDeployCase> {};

TEST_P(BackgroundDeployTest, TheCreateFollowsTheDeployToItsEnd) {
  const BackgroundDeployCase& c = GetParam();
  // This setting limits following to 12 s, as the printed line shows.
  fake_.env.set("PORTAINERCTL_WAIT_SECONDS", "12");
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/stacks/create/standalone/file?endpointId=2"))
      .reply(200, deploying_record(3));
  for (std::size_t i = 0; i < c.statuses.size(); ++i) {
    auto& look = fake_.http.expect("GET", url("/stacks/61"))
                     .reply(200, deploying_record(c.statuses[i], "no such image: mealie:9"));
    // Only the last answer repeats, so the follow may look at it as often as it needs.
    if (i + 1 == c.statuses.size()) look.repeatedly();
  }
  client().create_stack("vm01", {"mealie"}, "file");
  EXPECT_TRUE(fake_.out().ends_with(
      "    > Stack mealie is deploying in the background; following it (up to 12 s)\n" + c.out_end))
      << fake_.out();
  EXPECT_EQ(fake_.err(), c.err);
  // Any error line makes the element a failed item.
  EXPECT_EQ(client().item_failed(), !c.err.empty());
  EXPECT_EQ(fake_.clock.sleeps, c.sleeps);
}

// Status 1 after one 5 s look ends as deployed. A first look at Status 4 fails at once with the
// record's message and no sleep. Staying at 3 sleeps 5, 5 and the 2 s left of 12, then explains
// how to look again.
INSTANTIATE_TEST_SUITE_P(
    Stacks, BackgroundDeployTest,
    ::testing::Values(
        BackgroundDeployCase{"Deployed",
                             {3, 1},
                             "\x1b[92m\xE2\x9C\x94\x1b[0m Stack mealie deployed\n",
                             "",
                             {std::chrono::seconds(5)}},
        BackgroundDeployCase{"EndsInAnError",
                             {4},
                             "",
                             "\x1b[91m\xE2\x9C\x96\x1b[0m Stack mealie: the deploy failed: no "
                             "such image: mealie:9\n",
                             {}},
        BackgroundDeployCase{
            "StillDeploying",
            {3},
            "",
            "\x1b[91m\xE2\x9C\x96\x1b[0m Stack mealie: still deploying after 12 s; Portainer goes "
            "on with it in the background: look again with portainerctl -a list_stacks -t "
            "portainer -e vm01, which names it "
            "\"mealie (deploying)\" until it has ended and \"mealie (error)\" if it failed\n",
            {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(2)}}),
    [](const auto& test) { return std::string(test.param.what); });

// A repository create whose record reaches Status 4 is reported as failed. The look at /stacks/61
// is the last request, so no stack listing and no container stop follow.
TEST_F(StackCreateTest, ARepositoryDeployThatFailsIsNeitherConfirmedNorStopped) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/stacks/create/standalone/repository?endpointId=2"))
      .reply(200, deploying_record(3));
  fake_.http.expect("GET", url("/stacks/61"))
      .reply(200, deploying_record(4, "Failed to deploy a stack: compose up"));
  client().create_stack("vm01", {"gitea"}, "git", false, "compose");
  EXPECT_EQ(fake_.err(),
            "\x1b[91m\xE2\x9C\x96\x1b[0m Stack gitea: the deploy failed: Failed to deploy a "
            "stack: compose up\n");
  EXPECT_EQ(sent().back(), "GET " + url("/stacks/61"));
}

}  // namespace
}  // namespace pctl::testing
