#include <algorithm>

#include "test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;

TEST_F(StackOpsTest, StartSendsOneRequestPerStackInOrderAndReportsEachAnswer) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/stacks/10/start?endpointId=2")).reply(200, R"({"Id":10})");
  fake_.http.expect("POST", url("/stacks/7/start?endpointId=2"))
      .reply(409, R"({"message":"A stack with the name '12' is already running"})");

  // Decimal text is an id of one of the endpoint's stacks, else a name: 12 is no id of vm01 but
  // the name of its stack 7, and 5 is the id of a stack of m-s, so no stack of vm01. 10 and 7
  // name authentik and 12 again, which are started once each.
  EXPECT_TRUE(client().start_stack(Lines{"authentik", "ghost", "12", "5", "10", "7"},
                                   Key(std::string("vm01"))));
  // A stack that is already running is as asked; the missing ones failed, on standard error.
  EXPECT_EQ(fake_.out(),
            "Getting endpoint\n"
            "Stack authentik : started\n"
            "Stack 12 : A stack with the name '12' is already running\n");
  EXPECT_EQ(fake_.err(),
            "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n"
            "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: 5\n");
  EXPECT_EQ(client().stack_ids, (std::vector<Id>{10, 7}));

  fake_.http.expect("POST", url("/stacks/10/start?endpointId=2")).reply(502, "<html>bad</html>");
  fake_.http.expect("POST", url("/stacks/7/start?endpointId=2")).fail_with([] {
    throw TransportError("connection refused");
  });
  EXPECT_TRUE(client().start_stack(Lines{"10", "7", "7"}, Key(std::string("vm01"))));
  EXPECT_NE(fake_.err().find("Stack authentik : unexpected answer: <html>bad</html>\n"
                             "Stack 12 : connection refused\n"),
            std::string::npos)
      << fake_.err();
}

TEST_F(StackOpsTest, StopOfAllStopsEveryStackOfTheEndpointAfterPrintingTheSelection) {
  args_.endpoint_id = "m-s";
  client();
  fake_.http.expect("POST", url("/stacks/5/stop?endpointId=1")).reply(200, R"({"Id":5})");
  fake_.http.expect("POST", url("/stacks/6/stop?endpointId=1"))
      .reply(400, R"({"message":"Stack is already inactive\u001b[2J"})");
  EXPECT_TRUE(client().stop_stack(Lines{"nginx", "all"}, Key(std::string("m-s"))));
  EXPECT_EQ(fake_.out(),
            "Stopping stack nginx, all\n"
            "Stack nginx : stopped\n"
            "Stack pihole : Stack is already inactive?[2J\n");
  EXPECT_FALSE(client().item_failed());  // already stopped is as asked

  fake_.http.expect("POST", url("/stacks/5/stop?endpointId=1"))
      .reply(500, R"({"message":"Unable to stop stack"})");
  EXPECT_TRUE(client().stop_stack(Lines{"nginx"}, Key(std::string("m-s"))));
  EXPECT_EQ(fake_.err(), "Stack nginx : Unable to stop stack\n");
  EXPECT_TRUE(client().item_failed());
}

TEST_F(StackOpsTest, NamedDeletionsReportEachFailureAndGoOn) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("DELETE", url("/stacks/7?endpointId=2&removeVolumes=true")).reply(409, "");
  fake_.http.expect("DELETE", url("/stacks/10?endpointId=2&removeVolumes=true")).reply(500, "");
  // A stack named twice (by its name and its id) is deleted once.
  EXPECT_EQ(client().delete_stack(Key(std::string("vm01")),
                                  Lines{"12", "authentik", "nope", "5", "7", "10", "nope"}),
            "Done");
  const std::string out = fake_.out();
  EXPECT_EQ(out,
            " >> Deleting stack 12 from endpoint vm01\n"
            " >> Deleting stack authentik from endpoint vm01\n"
            " >> Deleting stack nope from endpoint vm01\n"
            " >> Deleting stack 5 from endpoint vm01\n");
  // 5 is the id of nginx on m-s: on vm01 it names nothing, and nothing is deleted for it.
  const std::string err = fake_.err();
  EXPECT_EQ(err.rfind("Stack with this name may already exist.\n"
                      "Error deleting stack: ",
                      0),
            0u)
      << err;
  EXPECT_TRUE(
      err.ends_with("\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: nope\n"
                    "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: 5\n"))
      << err;
  EXPECT_EQ(out.find("Deleting stack 7 "), std::string::npos) << out;
  auto summary = [&](const std::string& endpoint, const Lines& selection) {
    return client().deletion_summary(client().plan_deletion(Key(endpoint), selection));
  };
  EXPECT_EQ(summary("vm01", Lines{"12", "5", "10", "7", "authentik", "5"}),
            "12 (id 7), 5 (not found), authentik (id 10) on endpoint vm01");
  EXPECT_EQ(summary("1", Lines{"nginx", "all"}),
            "all: nginx (id 5), pihole (id 6) on endpoint m-s");
  EXPECT_EQ(summary("rpi5", Lines{"all"}), "all: none on endpoint rpi5");
}

TEST_F(StackOpsTest, DeletingAllReportsAFailedDeletionOnItsOwnLine) {
  args_.endpoint_id = "m-s";
  client();
  fake_.log.open("log");
  fake_.http.expect("DELETE", url("/stacks/5?endpointId=1&removeVolumes=true")).reply(204, "");
  fake_.http.expect("DELETE", url("/stacks/6?endpointId=1&removeVolumes=true"))
      .reply(404, "", "Not Found");
  EXPECT_EQ(client().delete_stack(Key(std::string("m-s")), Lines{"nginx", "all"}), "Done");
  const std::string out = fake_.out();
  EXPECT_NE(out.find("Delete stack nginx from m-s\n"), std::string::npos);
  EXPECT_NE(out.find("Delete stack pihole from m-s\n"), std::string::npos);
  EXPECT_NE(fake_.err().find("Error deleting stack pihole from m-s: 404"), std::string::npos)
      << fake_.err();
  EXPECT_NE(std::find(fake_.log.records.begin(), fake_.log.records.end(),
                      "DEBUG : Deleted stack nginx from m-s: 204"),
            fake_.log.records.end());
}

TEST_F(StackOpsTest, DeletingAllOnAnEndpointWithoutStacksSendsNothing) {
  args_.endpoint_id = "rpi5";
  client();
  EXPECT_EQ(client().delete_stack(Key(std::string("rpi5")), Lines{"all"}), "Done");
  for (const auto& line : sent()) EXPECT_EQ(line.rfind("DELETE", 0), std::string::npos) << line;
}

TEST_F(StackOpsTest, ContainerCommandsSayOfflineOnlyForStopAndEncodeNames) {
  args_.endpoint_id = "rpi5";
  client();
  fake_.http.expect("POST", url("/endpoints/3/docker/containers/a%2F..%2Fb/stop")).reply(204);
  fake_.http.expect("POST", url("/endpoints/3/docker/containers/c/start")).reply(304);
  client().stop_containers("rpi5", {"a/../b"});
  client().start_containers("rpi5", {"c"});
  client().stop_containers("rpi5", {});
  EXPECT_EQ(fake_.out(),
            "Endpoint rpi5 is offline\n"
            "    > Stopping a/../b\n"
            "    > Starting c\n"
            "Endpoint rpi5 is offline\n");
  // Docker's 304: the container already runs, which is what was asked.
  EXPECT_EQ(fake_.err(), "");
  EXPECT_FALSE(client().item_failed());
}

TEST_F(StackOpsTest, ContainerCommandWithoutAnAnswerOrWithAnErrorAnswerHasALine) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/endpoints/2/docker/containers/a/start")).fail_with([] {
    throw TransportError("Empty reply from server for url: http://x/a");
  });
  fake_.http.expect("POST", url("/endpoints/2/docker/containers/b/start"))
      .reply(404, R"({"message":"No such container: b"})");
  client().start_containers("vm01", {"a", "b"});
  // The commands run side by side: their lines come in either order.
  const std::string out = fake_.out();
  EXPECT_NE(out.find("    > Starting a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    > Starting b\n"), std::string::npos) << out;
  EXPECT_EQ(out.size(), std::string("    > Starting a\n    > Starting b\n").size()) << out;
  std::string err = fake_.err();
  EXPECT_NE(err.find("    > a: no answer to start: Empty reply from server for url: http://x/a\n"),
            std::string::npos)
      << err;
  // Docker's refusal names the request, the status and Docker's message.
  EXPECT_NE(err.find("    > b: not started: POST /endpoints/2/docker/containers/b/start answered "
                     "status 404: No such container: b\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(client().item_failed());
}

TEST_F(StackOpsTest, StackContainerNamesFollowTheInventoryOrderAndNameTheMissing) {
  args_.endpoint_id = "m-s";
  client();
  fake_.http.expect("GET", label_filter(1, "nginx"))
      .reply(200, R"([{"Names":["/nginx-web-1"]},{"Names":["/nginx-web-2"]}])");
  fake_.http.expect("GET", label_filter(1, "pihole")).reply(200, R"([{"Names":["/pihole-1"]}])");
  EXPECT_EQ(client().stack_container_names("m-s", Lines{"pihole", "ghost", "nginx"}),
            (Lines{"nginx-web-1", "nginx-web-2", "pihole-1"}));
  EXPECT_EQ(fake_.err(), "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n");
  EXPECT_TRUE(client().stack_container_names("m-s", std::nullopt).empty());
}

/// An endpoint whose stack list holds a Swarm stack, a Compose stack and records a client cannot
/// use (no Id, a text Id, no EndpointId).
class MixedStacksTest : public StackOpsTest {
 protected:
  MixedStacksTest() {
    own_site_ = true;
    fake_.http.expect("GET", url("/endpoints"))
        .reply(200, R"([{"Id": 1, "Name": "m-s", "Status": 1}])")
        .repeatedly();
    fake_.http.expect("GET", url("/stacks"))
        .reply(200, R"([
          {"Name": "noid", "EndpointId": 1},
          {"Id": "99", "Name": "textid", "EndpointId": 1},
          {"Id": 4, "Name": "loose"},
          {"Id": 2, "Name": "gitea", "EndpointId": 1, "Type": 1},
          {"Id": 3, "Name": "web", "EndpointId": 1, "Type": 2}])")
        .repeatedly();
    fake_.http.expect("GET", url("/endpoints/1/docker/containers/json?all=1"))
        .reply(200, "[]")
        .repeatedly();
    args_.endpoint_id = "m-s";
  }
};

TEST_F(MixedStacksTest, EveryStackMeansTheUsableRecordsOnly) {
  client();
  fake_.http.expect("POST", url("/stacks/2/stop?endpointId=1")).reply(200, R"({"Id":2})");
  fake_.http.expect("POST", url("/stacks/3/stop?endpointId=1")).reply(200, R"({"Id":3})");
  EXPECT_TRUE(client().stop_stack(Lines{"all"}, Key(std::string("m-s"))));
  EXPECT_EQ(fake_.out(), "Stopping stack all\nStack gitea : stopped\nStack web : stopped\n");
}

TEST_F(MixedStacksTest, SwarmStacksAreNamedNotQueriedForContainers) {
  client();
  fake_.http.expect("GET", label_filter(1, "web")).reply(200, R"([{"Names":["/web-1"]}])");
  EXPECT_EQ(client().stack_container_names("m-s", Lines{"all"}), Lines{"web-1"});
  EXPECT_EQ(client().stack_container_names("m-s", Lines{"gitea"}, "start"), Lines{});
  EXPECT_EQ(fake_.out(),
            " >> Stack gitea is a Swarm stack: its containers are Swarm tasks, which are not "
            "stopped one by one (stop_stack stops the stack).\n"
            " >> Stack gitea is a Swarm stack: its containers are Swarm tasks, which are not "
            "started one by one (start_stack starts the stack).\n");
}

}  // namespace
}  // namespace pctl::testing
