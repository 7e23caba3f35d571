/*
 * Tests the stack and container commands of the client against the StackOpsTest fixture's fake
 * HTTP server: start, stop, delete, container start and stop, and listing a stack's containers.
 * Each test names an endpoint and builds the client once so its setup requests are made. It then
 * queues the exact requests the command must send, in order, with their answers, and compares the
 * printed lines.
 */
#include "stack_test_fixture.h"

namespace pctl::testing {
namespace {

using Lines = std::vector<std::string>;

// Names are resolved to ids from the fixture's inventory, while decimal text is taken as an id
// directly. An unknown name is reported before any request and skipped.
TEST_F(StackOpsTest, StartSendsOneRequestPerStackInOrderAndReportsEachAnswer) {
  args_.endpoint_id = "vm01";
  client();
  // authentik is stack 10, so it is started first. The fifth element, 10, repeats that id and gets
  // the transport failure.
  fake_.http.expect("POST", url("/stacks/10/start?endpointId=2")).reply(200, R"({"Id":10})");
  fake_.http.expect("POST", url("/stacks/12/start?endpointId=2"))
      .reply(409, R"({"message":"A stack with the name '12' is already running"})");
  fake_.http.expect("POST", url("/stacks/99/start?endpointId=2")).reply(502, "<html>bad</html>");
  fake_.http.expect("POST", url("/stacks/10/start?endpointId=2")).fail_with([] {
    throw TransportError("connection refused");
  });

  // Decimal text is a stack id, whatever the names are.
  EXPECT_TRUE(client().start_stack(Lines{"authentik", "ghost", "12", "99", "10"},
                                   Key(std::string("vm01"))));
  // Each answer becomes one line. A JSON message is shown as is, a non-JSON body as an unexpected
  // answer and a transport error by its text. Stack 10 is labelled authentik even when it is given
  // by id.
  EXPECT_EQ(fake_.out(),
            "Getting endpoint\n"
            "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n"
            "Stack authentik : started\n"
            "Stack 12 : A stack with the name '12' is already running\n"
            "Stack 99 : unexpected answer: <html>bad</html>\n"
            "Stack authentik : connection refused\n");
  // stack_ids records the ids in sending order and keeps the duplicate.
  EXPECT_EQ(client().stack_ids, (std::vector<Id>{10, 12, 99, 10}));
}

// Because all expands to every stack of the endpoint, nginx named beside it is still stopped only
// once. A control character in the answer's message is printed as a question mark.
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
}

// Each failure is reported and the loop goes on. A 409 prints that the name may exist, a 500
// prints an error line, and nope gets a not-found line with no request.
TEST_F(StackOpsTest, NamedDeletionsReportEachFailureAndGoOn) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("DELETE", url("/stacks/12?endpointId=2&removeVolumes=true")).reply(409, "");
  fake_.http.expect("DELETE", url("/stacks/10?endpointId=2&removeVolumes=true")).reply(500, "");
  fake_.http.expect("DELETE", url("/stacks/44?endpointId=2&removeVolumes=true")).reply(204, "");
  EXPECT_EQ(client().delete_stack(Key(std::string("vm01")), Lines{"12", "authentik", "nope", "44"}),
            "Done");
  const std::string out = fake_.out();
  // Only fragments are matched, because the text after the 500's error prefix is not fixed by this
  // test.
  EXPECT_NE(out.find(" >> Deleting stack 12 from endpoint vm01\n"
                     "Stack with this name may already exist.\n"
                     " >> Deleting stack authentik from endpoint vm01\n"
                     "Error deleting stack: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" >> Deleting stack nope from endpoint vm01\n"
                     "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: nope\n"
                     " >> Deleting stack 44 from endpoint vm01\n"),
            std::string::npos)
      << out;
}

// With all, each stack's deletion is announced. A 404 gives its own error line with the status,
// while the 204 success is recorded in the log as a debug record.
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
  EXPECT_NE(out.find("Error deleting stack pihole from m-s: 404"), std::string::npos) << out;
  EXPECT_EQ(fake_.log.records.back(), "DEBUG : Deleted stack nginx from m-s: 204");
}

// rpi5 has no stacks in the fixture, so all selects nothing and no sent line may start with
// DELETE.
TEST_F(StackOpsTest, DeletingAllOnAnEndpointWithoutStacksSendsNothing) {
  args_.endpoint_id = "rpi5";
  client();
  EXPECT_EQ(client().delete_stack(Key(std::string("rpi5")), Lines{"all"}), "Done");
  // rfind at position 0 checks whether the line starts with DELETE.
  for (const auto& line : sent()) EXPECT_EQ(line.rfind("DELETE", 0), std::string::npos) << line;
}

// Container names are percent-encoded, so a/../b stays one path segment. rpi5 is offline, and only
// stop prints that, even for an empty list; the 304 to start prints nothing more.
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
}

// A transport failure gets a line naming the container and the action. An HTTP error answer such
// as this 404 prints nothing.
TEST_F(StackOpsTest, ContainerCommandWithoutAnAnswerHasALineAndAnErrorAnswerNone) {
  args_.endpoint_id = "vm01";
  client();
  fake_.http.expect("POST", url("/endpoints/2/docker/containers/a/start")).fail_with([] {
    throw TransportError("Empty reply from server for url: http://x/a");
  });
  fake_.http.expect("POST", url("/endpoints/2/docker/containers/b/start"))
      .reply(404, R"({"message":"No such container: b"})");
  client().start_containers("vm01", {"a", "b"});
  std::string out = fake_.out();
  EXPECT_NE(out.find("    > a: no answer to start: Empty reply from server for url: http://x/a\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("No such container"), std::string::npos) << out;
}

// Containers come per stack through the label filter in the endpoint's inventory order, nginx
// before pihole, whatever the order asked. ghost is named and skipped, and std::nullopt gives an
// empty list.
TEST_F(StackOpsTest, StackContainerNamesFollowTheInventoryOrderAndNameTheMissing) {
  args_.endpoint_id = "m-s";
  client();
  fake_.http.expect("GET", label_filter(1, "nginx"))
      .reply(200, R"([{"Names":["/nginx-web-1"]},{"Names":["/nginx-web-2"]}])");
  fake_.http.expect("GET", label_filter(1, "pihole")).reply(200, R"([{"Names":["/pihole-1"]}])");
  EXPECT_EQ(client().stack_container_names("m-s", Lines{"pihole", "ghost", "nginx"}),
            (Lines{"nginx-web-1", "nginx-web-2", "pihole-1"}));
  EXPECT_EQ(fake_.out(), "\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: ghost\n");
  EXPECT_TRUE(client().stack_container_names("m-s", std::nullopt).empty());
}

}  // namespace
}  // namespace pctl::testing
