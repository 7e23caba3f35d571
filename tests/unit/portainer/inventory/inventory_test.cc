/*
 * Tests how PortainerApi builds its inventory from the fake small site. Construction loads the
 * endpoint list, the stack list and each up endpoint's containers. It then indexes them in
 * all_data by id and by name. The stack list is cached and is fetched again only after a changing
 * request, a new site selection, a refresh or stack_list_may_have_changed. The fixture builds the
 * client lazily, so a test can set args_ and the fake environment first. HostileSiteTest feeds
 * malformed endpoint records to show which ones are skipped, what is logged and how a key that is
 * both an id and a name is printed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "portainer/api.h"
#include "run/settings.h"
#include "support/fake_platform.h"
#include "support/small_site.h"

namespace pctl {
namespace {

using testing::FakePlatform;

/// A client built against a small site: m-s and vm01 up, rpi5 down, lab (id 39) up.
class InventoryTest : public ::testing::Test {
 protected:
  // Only the fakes are prepared here; the client is built on the first client() call.
  InventoryTest() {
    fake_.env.set("PORTAINER_URL", testing::kSmallSiteBase);
    args_.client = &store_;
    testing::register_small_site(fake_.http, testing::kSmallSiteBase);
  }
  static std::string url(const std::string& path) { return testing::kSmallSiteBase + path; }
  // Settings are read from the fake environment when the client is first built, so
  // PORTAINERCTL_JOBS and args_ must be set before that call. Tests that need a fresh client reset
  // client_.
  PortainerApi& client() {
    if (!client_)
      client_ = std::make_unique<PortainerApi>("portainer", args_, fake_.platform,
                                               read_settings(fake_.platform.env));
    return *client_;
  }
  // The filter is the percent-encoded JSON {"label": ["com.docker.compose.project=<stack>"]}. The
  // stack name is pasted in unencoded, so it only suits names that need no escaping.
  static std::string filter_url(int endpoint, const std::string& stack) {
    return url("/endpoints/" + std::to_string(endpoint) +
               "/docker/containers/json?all=1&filters=%7B%22label%22%3A%20%5B%22"
               "com.docker.compose.project%3D" +
               stack + "%22%5D%7D");
  }

  FakePlatform fake_;
  testing::FakeSecretStore store_;
  Args args_;
  std::unique_ptr<PortainerApi> client_;
};

TEST_F(InventoryTest, ConstructionLoadsInOrderAndReportsDownEndpointsAndBadRecords) {
  // The request order expected is endpoints, stacks, then one container list per up endpoint; rpi5
  // (id 3) is down and gets none.
  fake_.env.set("PORTAINERCTL_JOBS", "1");  // one list after another: the requests' own order
  client();
  EXPECT_EQ(fake_.http.request_lines(),
            (std::vector<std::string>{
                "GET http://pt.test/api/endpoints", "GET http://pt.test/api/stacks",
                "GET http://pt.test/api/endpoints/1/docker/containers/json?all=1",
                "GET http://pt.test/api/endpoints/2/docker/containers/json?all=1",
                "GET http://pt.test/api/endpoints/39/docker/containers/json?all=1"}));
  // The API token is read from the secret store once for the whole construction.
  EXPECT_EQ(store_.reads, std::vector<std::string>{"portainer/token#value"});
  // One container record on an up endpoint cannot be parsed, and rpi5 is reported down. Both are
  // reported on standard output without stopping construction.
  EXPECT_EQ(fake_.out(), "Unable to parse container info\nEndpoint down\n");
  // The name list keeps the server's order and includes the down endpoint.
  EXPECT_EQ(client().endpoints_names, (std::vector<std::string>{"m-s", "vm01", "rpi5", "lab"}));
}

TEST_F(InventoryTest, SnapshotPrintsInOrderWithIdsAsStrings) {
  // Each map is keyed by both the endpoint id, printed as a string, and its name. Stack 9 sits on
  // endpoint 77, which has no endpoint record, so it is indexed by id only. A stack's webhook
  // entry is its token, or "" when it has none. The "webhook" object stays empty.
  Json expected = Json::parse(R"({
    "containers": {
      "m-s": [["webdb", "c1", "nginx:1"], ["pihole", "c3", "pihole:2"]],
      "1": [["webdb", "c1", "nginx:1"], ["pihole", "c3", "pihole:2"]],
      "lab": [["x\u00e9", "c9", "img"]],
      "39": [["x\u00e9", "c9", "img"]]
    },
    "stacks": {
      "1": {"by_id": {"5": "nginx", "6": "pihole"}, "by_name": {"nginx": 5, "pihole": 6}},
      "m-s": {"by_id": {"5": "nginx", "6": "pihole"}, "by_name": {"nginx": 5, "pihole": 6}},
      "2": {"by_id": {"7": "12", "10": "authentik"}, "by_name": {"12": 7, "authentik": 10}},
      "vm01": {"by_id": {"7": "12", "10": "authentik"}, "by_name": {"12": 7, "authentik": 10}},
      "77": {"by_id": {"9": "orphan"}, "by_name": {"orphan": 9}}
    },
    "endpoints": {
      "by_id": {"1": "m-s", "2": "vm01", "3": "rpi5", "39": "lab"},
      "by_name": {"m-s": 1, "vm01": 2, "rpi5": 3, "lab": 39}
    },
    "services": {},
    "endpoints_status": {"1": 1, "m-s": 1, "2": 1, "vm01": 1, "3": 2, "rpi5": 2, "39": 1, "lab": 1},
    "webhooks": {
      "1": {"webhook": {}, "nginx": "wh-nginx"},
      "m-s": {"webhook": {}, "nginx": "wh-nginx"},
      "2": {"webhook": {}, "12": "", "authentik": "top2"},
      "vm01": {"webhook": {}, "12": "", "authentik": "top2"},
      "77": {"webhook": {}}
    }
  })");
  EXPECT_EQ(to_json(client().all_data).dump(2), expected.dump(2));
  // The raw list keeps six records, while the indexes hold the five on endpoints that were not
  // skipped.
  EXPECT_EQ(client().stacks.size(), 6u);  // the skipped endpoint's stack stays in the list
}

TEST_F(InventoryTest, ContainerReloadReturnsEveryTripleInEndpointOrder) {
  client();
  // Output from construction is cleared, so only the reload's lines are compared.
  fake_.out_stream.str("");
  EXPECT_EQ(
      client().refresh_in_containers(),
      (std::vector<ContainerTriple>{
          {"webdb", "c1", "nginx:1"}, {"pihole", "c3", "pihole:2"}, {"x\u00e9", "c9", "img"}}));
  // The reload reports the same unparsable record and down endpoint again.
  EXPECT_EQ(fake_.out(), "Unable to parse container info\nEndpoint down\n");
}

TEST_F(InventoryTest, SnapshotTextIsTheJsonDumpWhenNoKeysCollide) {
  // The snapshot text uses an ASCII-escaped dump that replaces bad UTF-8; the colliding-key case
  // is in HostileSiteTest.
  EXPECT_EQ(snapshot_text(client().all_data),
            to_json(client().all_data).dump(2, ' ', true, Json::error_handler_t::replace));
}

TEST_F(InventoryTest, StackListThatIsNoUsableJsonIsRefusedNamingTheAddress) {
  client();
  struct Case {
    const char* name;
    std::string body;
    std::string detail;
  };
  // One body exceeds the 64-level nesting limit and one holds a number too large for a double.
  // Both must be refused with the parser's own detail.
  const Case cases[] = {
      {"nested too deeply", "[" + std::string(100000, '[') + std::string(100000, ']') + "]",
       "nested deeper than 64 levels"},
      {"a number beyond a double", R"([{"Id": 1, "Size": 1e400}])",
       "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.http.expect("GET", url("/stacks")).reply(200, c.body);
    // This drops the cached list, so get_stacks sends the request stubbed just above.
    client().stack_list_may_have_changed();
    try {
      client().get_stacks();
      ADD_FAILURE() << "the stack list was accepted";
    } catch (const FatalError& e) {
      // The address appears twice: once in the load failure and once in the JSON error it wraps.
      EXPECT_EQ(std::string(e.what()), "Cannot load the stack list from " + url("/stacks") +
                                           ": invalid JSON from " + url("/stacks") + ": " +
                                           c.detail);
    }
  }
}

TEST_F(InventoryTest, StackListIsAskedForAgainOnlyOnceSomethingMayHaveChangedIt) {
  // Counts every GET of the stack list sent so far, so a case's cost is the difference before and
  // after it.
  auto stack_lists_asked = [&] {
    const auto lines = fake_.http.request_lines();
    return std::count(lines.begin(), lines.end(), "GET " + url("/stacks"));
  };
  // The stubs repeat so that every case may send them again.
  fake_.http.expect("GET", url("/endpoints/1/docker/info")).reply(200, "{}").repeatedly();
  fake_.http.expect("POST", url("/stacks/5/stop?endpointId=1")).reply(200, "{}").repeatedly();
  fake_.http.expect("DELETE", url("/stacks/5?endpointId=1")).reply(204).repeatedly();
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    int asked;  // stack lists asked for by it and by the load after it
  };
  // Reads and a dry-run POST keep the cache. Requests that are sent and may change something drop
  // it, and so do a new site selection and an explicit call.
  const Case cases[] = {
      {"nothing", [] {}, 0},
      {"a GET", [&] { client()._api_get("/endpoints/1/docker/info"); }, 0},
      {"a POST", [&] { client()._api_post_no_body("/stacks/5/stop?endpointId=1"); }, 1},
      {"a DELETE", [&] { client()._api_delete("/stacks/5?endpointId=1"); }, 1},
      {"a POST of a dry run, not sent",
       [&] {
         // Dry run is switched on only around this call, so the later cases send for real.
         args_.dry_run = true;
         client()._api_post_no_body("/stacks/5/stop?endpointId=1");
         args_.dry_run = false;
       },
       0},
      {"the site selected again", [&] { client().get_site("portainer"); }, 1},
      {"the caller saying so", [&] { client().stack_list_may_have_changed(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StackRecords before = client().get_stacks();
    const auto asked_before = stack_lists_asked();
    c.meanwhile();
    const StackRecords after = client().get_stacks();
    EXPECT_EQ(stack_lists_asked() - asked_before, c.asked);
    ASSERT_EQ(after.size(), before.size());
    // A cached load hands back the same shared records, compared by element address. A reload
    // builds new ones.
    EXPECT_EQ(&after[0] == &before[0], c.asked == 0);  // the same records, shared
    // The five index keys are 1, m-s, 2, vm01 and 77.
    EXPECT_EQ(client().all_data.stacks.size(), 5u);    // the indexes are rebuilt either way
  }
}

TEST_F(InventoryTest, ARefreshAsksForTheStackListAgainAndEarlierSelectionsKeepTheirRecords) {
  // Records from before the refresh are kept in this copy so their contents can be checked
  // afterwards.
  const StackRecords first = client().get_stacks();
  fake_.http.expect("GET", url("/stacks"))
      .reply(200, R"([{"Id": 5, "Name": "renamed", "EndpointId": 1}])");
  // The refresh fetches the stack list again, and the new reply has only the renamed stack.
  client().refresh();
  const StackRecords changed = client().get_stacks();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["Name"], "renamed");
  // The earlier selection still holds the old record, so a refresh does not reach records already
  // handed out.
  EXPECT_EQ(first[0]["Name"], "nginx");
  // The id entry and the name entry of m-s share one index object, so comparing the dereferenced
  // entries shows they are the same.
  EXPECT_EQ(*client().all_data.stacks.find(Key(Id{1})), *client().all_data.stacks.find("m-s"));
  EXPECT_NE((*client().all_data.stacks.find(Key(Id{1})))->by_name.find("renamed"), nullptr);
}

TEST_F(InventoryTest, StackLoadFiltersByTheCommandLineEndpoint) {
  args_.endpoint_id = "vm01";
  // Without an argument every indexed stack is returned, which leaves out the stack on a skipped
  // endpoint.
  auto all = client().get_stacks();
  EXPECT_EQ(all.size(), 5u);
  // Passing nullopt filters by args_.endpoint_id and, as the checks below show, records vm01 as
  // the current endpoint.
  auto mine = client().get_stacks(std::nullopt);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["Name"], "12");
  // A selection keeps its records when the stacks are loaded again.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const Json& record) { return record["EndpointId"] == 2; }),
            2);
  EXPECT_EQ(client().endpoint_id, Key(Id{2}));
  EXPECT_EQ(client().endpoint_name, "vm01");
}

TEST_F(InventoryTest, EndpointReferencesResolveByIdOrNameOrFailClearly) {
  struct Case {
    Key reference;
    std::optional<Id> id;  // nullopt: refused
  };
  // Digits, optionally padded with spaces, are read as an id; other text is looked up as a name.
  // Decimals, exponents, unknown names, the empty string and unknown ids are refused.
  const Case cases[] = {
      {Key(std::string("3")), 3},     {Key(std::string(" 3 ")), 3},  {Key(Id{3}), 3},
      {Key(std::string("m-s")), 1},   {Key(std::string("2.5")), {}}, {Key(std::string("1e3")), {}},
      {Key(std::string("nope")), {}}, {Key(std::string("")), {}},    {Key(Id{4}), {}}};
  for (const auto& c : cases) {
    if (c.id) {
      // A successful lookup also stores the resolved id as the current endpoint.
      EXPECT_EQ(client().get_endpoint_name(c.reference), *client().endpoints.by_id.find(*c.id));
      EXPECT_EQ(client().endpoint_id, Key(*c.id));
    } else {
      try {
        client().get_endpoint_name(c.reference);
        ADD_FAILURE() << key_text(c.reference) << " resolved";
      } catch (const UnknownEndpoint& e) {
        std::string message = e.what();
        // The refusal lists every known endpoint name in server order.
        EXPECT_NE(message.find("m-s, vm01, rpi5, lab"), std::string::npos) << message;
      }
    }
  }
  // Only decimal digits with optional surrounding spaces count as a number; a sign, a hex prefix,
  // a fraction or "inf" does not.
  EXPECT_TRUE(PortainerApi::_is_number(Key(std::string(" 3 "))));
  for (const char* name : {"vm01", " -3 ", "0xbeef", "2.5", "inf"}) {
    EXPECT_FALSE(PortainerApi::_is_number(Key(std::string(name)))) << name;
  }
}

TEST_F(InventoryTest, StackLookupByNameIdAllAndNotFound) {
  args_.endpoint_id = "vm01";
  auto& api = client();
  // get_stack returns a variant: the record when found, the int 1 when not found, or the collected
  // ids for "all".
  auto found = api.get_stack(Key(std::string("12")), Key(std::string("vm01")));
  ASSERT_TRUE(std::holds_alternative<Json>(found));
  EXPECT_EQ(std::get<Json>(found)["Id"], 7);  // found through its name

  auto by_id = api.get_stack(Key(Id{10}), Key(std::string("2")));
  EXPECT_EQ(std::get<Json>(by_id)["Name"], "authentik");

  auto missing = api.get_stack(Key(std::string("nginx")), Key(std::string("vm01")));
  EXPECT_EQ(std::get<int>(missing), 1);
  // Not finding the stack prints a red cross line on standard error and marks the item as failed.
  EXPECT_NE(fake_.err().find("\x1b[91m\xE2\x9C\x97\x1b[0m >> Stack not found: nginx\n"),
            std::string::npos);
  EXPECT_TRUE(api.item_failed());

  // "all" appends to stack_ids instead of replacing them, so two calls after clearing give each id
  // twice.
  api.stack_ids.clear();
  api.get_stack(Key(std::string("all")), Key(std::string("vm01")));
  auto twice = api.get_stack(Key(std::string("all")), Key(std::string("vm01")));
  EXPECT_EQ(std::get<std::vector<Id>>(twice), (std::vector<Id>{7, 10, 7, 10}));

  // An id of one of the endpoint's stacks costs no request; any other number is looked up as a
  // name (12 is the name of stack 7), and 5, an id of m-s, names no stack of vm01.
  std::size_t before = fake_.http.requests().size();
  // The padding is trimmed before 10 is matched against vm01's stack ids.
  EXPECT_EQ(api._resolve_stack_id(Key(std::string(" 10 ")), Key(std::string("vm01"))),
            ResolvedStack(Id{10}));
  // With no endpoint, "all" comes back unchanged as text.
  EXPECT_EQ(api._resolve_stack_id(Key(std::string("all")), std::nullopt),
            ResolvedStack(std::string("all")));
  EXPECT_EQ(fake_.http.requests().size(), before);
  EXPECT_EQ(api._resolve_stack_id(Key(std::string("12")), Key(std::string("vm01"))),
            ResolvedStack(Id{7}));
  EXPECT_EQ(api._resolve_stack_id(Key(std::string("5")), Key(std::string("vm01"))), std::nullopt);
  EXPECT_EQ(api._resolve_stack_id(Key(std::string("authentik")), Key(std::string("vm01"))),
            ResolvedStack(Id{10}));
  EXPECT_EQ(api._resolve_stack_id(Key(std::string("ghost")), Key(std::string("vm01"))),
            std::nullopt);
}

TEST_F(InventoryTest, ContainersByStackHonourSelectionAndEndpointState) {
  // m-s holds stacks nginx (5) and pihole (6).
  args_.endpoint_id = "m-s";
  auto& api = client();
  args_.stack = std::vector<std::string>{"nginx"};
  std::size_t before = fake_.http.requests().size();
  // A selection of just "nginx" sends nothing here and leaves the triples from construction in
  // place.
  EXPECT_TRUE(api.get_containers().empty());
  EXPECT_EQ(fake_.http.requests().size(), before);
  EXPECT_TRUE(std::holds_alternative<ContainerTripleView>(api.all_data.containers));

  // "all" anywhere in the list selects every stack of the endpoint, so "x" adds nothing and both
  // m-s stacks are asked for.
  args_.stack = std::vector<std::string>{"x", "all"};
  fake_.http.expect("GET", filter_url(1, "nginx"))
      .reply(200, R"([{"Names": ["/nginx-web-1"]}, {"Names": ["/nginx-db-1"]}])");
  fake_.http.expect("GET", filter_url(1, "pihole")).reply(200, R"([{"Names": []}])");
  // Leading slashes are stripped from container names. pihole's only container has no name, so
  // pihole contributes nothing.
  EXPECT_EQ(api.get_containers(), (std::vector<std::string>{"nginx-web-1", "nginx-db-1"}));
  // The triples are replaced by a map from endpoint name to stack name to container names; a stack
  // without names gets no entry.
  EXPECT_EQ(to_json(api.all_data)["containers"],
            Json::parse(R"({"m-s": {"nginx": ["nginx-web-1", "nginx-db-1"]}})"));

  args_.endpoint_id = "rpi5";  // down: no request, and the view is replaced by an empty one
  before = fake_.http.requests().size();
  EXPECT_TRUE(api.get_containers().empty());
  EXPECT_EQ(fake_.http.requests().size(), before);
  EXPECT_EQ(to_json(api.all_data)["containers"], Json::object());
}

TEST_F(InventoryTest, ContainerListThatCannotBeReadFailsOnlyItsOwnStack) {
  // A number beyond the range of a double once ended the whole run (found by fuzzing).
  args_.endpoint_id = "m-s";
  auto& api = client();
  // The nginx reply holds a number that no double can hold, so only that stack's list fails to
  // parse.
  fake_.http.expect("GET", filter_url(1, "nginx"))
      .reply(200, R"([{"Names": ["/nginx-web-1"], "Created": 1e999}])");
  fake_.http.expect("GET", filter_url(1, "pihole")).reply(200, R"([{"Names": ["/pihole"]}])");
  EXPECT_EQ(api.get_containers(), std::vector<std::string>{"pihole"});
  // The error names the request path and the full URL of the bad reply, and the run goes on to
  // pihole.
  EXPECT_NE(fake_.err().find("failed to get containers from /endpoints/1/docker/containers/"
                             "json?all=1&filters="),
            std::string::npos);
  EXPECT_NE(fake_.err().find("invalid JSON from " + filter_url(1, "nginx")), std::string::npos);
  EXPECT_TRUE(api.item_failed());
  EXPECT_EQ(to_json(api.all_data)["containers"], Json::parse(R"({"m-s": {"pihole": ["pihole"]}})"));
}

TEST_F(InventoryTest, StackNamesAreEncodedInTheLabelFilter) {
  args_.endpoint_id = "m-s";
  auto& api = client();
  // The name holds an ampersand, a quote and a bracket, each of which needs escaping in the
  // filter.
  fake_.http.expect("GET", url("/stacks"))
      .reply(200, R"([{"Id": 5, "Name": "a&b\"]", "EndpointId": 1}])");
  api.stack_list_may_have_changed();
  api.get_stacks();
  // The name is JSON-escaped first, so the quote becomes a backslash and quote, and then
  // percent-encoded, which turns & into %26.
  fake_.http
      .expect("GET", url("/endpoints/1/docker/containers/json?all=1&filters=%7B%22label%22%3A"
                         "%20%5B%22com.docker.compose.project%3Da%26b%5C%22%5D%22%5D%7D"))
      .reply(200, "[]");
  api.get_containers();
}

TEST_F(InventoryTest, StackTableSortsByNameAndCounts) {
  auto& api = client();
  Args all;
  all.endpoint_id = "all";
  // "all" lists every usable stack sorted by name: "12" sorts before letters, and the stack on
  // endpoint 77 is left out.
  api.print_stacks(all);
  Args one;
  // An id given as text selects only that endpoint's stacks.
  one.endpoint_id = "2";
  api.print_stacks(one);
  Args without_stacks;
  // rpi5 has no stacks, so only the header and a zero count are printed.
  without_stacks.endpoint_id = "rpi5";
  api.print_stacks(without_stacks);
  std::string out = fake_.out();
  // Earlier output is cut off at the first table header.
  out = out.substr(out.find("|   StackID"));
  // The Name column is as wide as the longest name or its header, whichever is wider. Ids are
  // right-aligned under a right-aligned header, but the empty table prints the StackID header
  // left-aligned.
  EXPECT_EQ(out,
            "|   StackID | Name      | Endpoint   |\n"
            "|-----------|-----------|------------|\n"
            "|         7 | 12        | vm01       |\n"
            "|        10 | authentik | vm01       |\n"
            "|         5 | nginx     | m-s        |\n"
            "|         6 | pihole    | m-s        |\n"
            "Total stacks: 4\n"
            "|   StackID | Name      | Endpoint   |\n"
            "|-----------|-----------|------------|\n"
            "|         7 | 12        | vm01       |\n"
            "|        10 | authentik | vm01       |\n"
            "Total stacks: 2\n"
            "| StackID   | Name   | Endpoint   |\n"
            "|-----------|--------|------------|\n"
            "Total stacks: 0\n");
}

TEST_F(InventoryTest, ListThatIsNotAListStopsConstructionNamingTheAddress) {
  // A server error, an object and a non-JSON body must each stop construction with the endpoints
  // URL in the message.
  for (auto [status, body] :
       {std::pair{500, "{}"}, std::pair{200, "{\"a\":1}"}, std::pair{200, "<html>"}}) {
    // Each case gets its own fake, because construction throws before any client is kept.
    FakePlatform fake;
    fake.env.set("PORTAINER_URL", testing::kSmallSiteBase);
    fake.http.expect("GET", url("/endpoints")).reply(status, body);
    Args args;
    args.client = &store_;
    try {
      PortainerApi api("portainer", args, fake.platform, read_settings(fake.platform.env));
      ADD_FAILURE() << "built";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("http://pt.test/api/endpoints"), std::string::npos)
          << e.what();
    }
  }
}

TEST(SkippedEndpointTest, StacksOfEndpoints20And39And41StayOnlyInTheRawList) {
  FakePlatform fake;
  testing::FakeSecretStore store;
  Args args;
  args.client = &store;
  fake.env.set("PORTAINER_URL", testing::kSmallSiteBase);
  // All four endpoints have Status 2; the test expects 20, 39 and 41 to be skipped and 40 to be
  // kept.
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/endpoints")
      .reply(200,
             R"([{"Id": 20, "Name": "e20", "Status": 2}, {"Id": 39, "Name": "e39", "Status": 2},
                      {"Id": 40, "Name": "e40", "Status": 2}, {"Id": 41, "Name": "e41", "Status": 2}])")
      .repeatedly();
  fake.http.expect("GET", std::string(testing::kSmallSiteBase) + "/stacks")
      .reply(200, R"([{"Id": 1, "Name": "s20", "EndpointId": 20, "AutoUpdate": {"Webhook": "w"}},
                      {"Id": 2, "Name": "s39", "EndpointId": 39, "AutoUpdate": {"Webhook": "w"}},
                      {"Id": 3, "Name": "s40", "EndpointId": 40, "AutoUpdate": {"Webhook": "w"}},
                      {"Id": 4, "Name": "s41", "EndpointId": 41, "AutoUpdate": {"Webhook": "w"}}])")
      .repeatedly();
  PortainerApi api("portainer", args, fake.platform, read_settings(fake.platform.env));
  StackRecords loaded = api.get_stacks();
  struct Case {
    Id endpoint;
    bool skipped;
  };
  for (const Case c : {Case{20, true}, Case{39, true}, Case{40, false}, Case{41, true}}) {
    const std::string name = "e" + std::to_string(c.endpoint);
    auto on_endpoint = [&](const Json& record) { return record["EndpointId"] == c.endpoint; };
    EXPECT_EQ(std::count_if(api.stacks.begin(), api.stacks.end(), on_endpoint), 1) << name;
    // Skipped endpoints' stacks stay in api.stacks but are absent from get_stacks, from both the
    // id and name indexes, and from the webhooks.
    EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(), on_endpoint), c.skipped ? 0 : 1) << name;
    EXPECT_EQ(api.all_data.stacks.contains(c.endpoint), !c.skipped) << name;
    EXPECT_EQ(api.all_data.stacks.contains(name), !c.skipped) << name;
    ASSERT_TRUE(api.all_data.webhooks.has_value());
    EXPECT_EQ(api.all_data.webhooks->contains(c.endpoint), !c.skipped) << name;
  }
}

/// A server whose records are built to confuse: ids beyond the 64-bit range, a name that looks
/// hexadecimal, a name of digits that equals another endpoint's id, and a junk record.
class HostileSiteTest : public ::testing::Test {
 protected:
  HostileSiteTest() {
    fake_.env.set("PORTAINER_URL", testing::kSmallSiteBase);
    args_.client = &store_;
    // The first two ids exceed the signed 64-bit range, the third name looks hexadecimal, the
    // fourth name is another record's id, and the last record has no Id.
    fake_.http.expect("GET", std::string(testing::kSmallSiteBase) + "/endpoints")
        .reply(200, R"([
          {"Id": 18446744073709551615, "Name": "wraps-to-minus-1", "Status": 1},
          {"Id": 9223372036854775808, "Name": "wraps-to-min", "Status": 1},
          {"Id": 7, "Name": "0xbeef", "Status": 2},
          {"Id": 3, "Name": "7", "Status": 0},
          {"Name": "junk", "Junk": [[["secret-ish payload"]]]}])")
        .repeatedly();
    fake_.http.expect("GET", std::string(testing::kSmallSiteBase) + "/stacks")
        .reply(200, "[]")
        .repeatedly();
    // Logging goes to memory so the test can read the records.
    fake_.log.open("memory");
  }

  PortainerApi& client() {
    if (!client_)
      client_ = std::make_unique<PortainerApi>("portainer", args_, fake_.platform,
                                               read_settings(fake_.platform.env));
    return *client_;
  }

  FakePlatform fake_;
  testing::FakeSecretStore store_;
  Args args_;
  std::unique_ptr<PortainerApi> client_;
};

TEST_F(HostileSiteTest, IdsBeyondTheRangeAreSkippedAndHexNamesAreNames) {
  // Both out-of-range ids and the record without an Id are dropped, leaving the two valid
  // endpoints in server order.
  EXPECT_EQ(client().endpoints_names, (std::vector<std::string>{"0xbeef", "7"}));
  // The largest unsigned id is not wrapped around to -1.
  EXPECT_EQ(client().endpoints.by_id.find(-1), nullptr);
  // "0xbeef" is not a number, so it resolves as a name, to id 7.
  EXPECT_EQ(client().get_endpoint_name(Key(std::string("0xbeef"))), "0xbeef");
  EXPECT_EQ(client().endpoint_id, Key(Id{7}));
  // " 3 " is an id, and endpoint 3 is the one named "7".
  EXPECT_EQ(client().get_endpoint_name(Key(std::string(" 3 "))), "7");
}

TEST_F(HostileSiteTest, SkippedRecordsAreLoggedByIdAndNameOnly) {
  client();
  std::string log;
  for (const auto& record : fake_.log.records) log += record + "\n";
  // A record without an Id is logged with "-" in its place and its name quoted.
  EXPECT_NE(log.find("(Id -, Name \"junk\")"), std::string::npos) << log;
  // None of the rest of the record reaches the log.
  EXPECT_EQ(log.find("payload"), std::string::npos) << log;
}

TEST_F(HostileSiteTest, SnapshotKeepsBothEntriesOfAKeyThatIsAnIdAndAName) {
  std::string text = snapshot_text(client().all_data);
  // Id 7 (status 2) and the endpoint named "7" (status 0) both print under the key "7", in
  // insertion order.
  EXPECT_NE(text.find("  \"endpoints_status\": {\n"
                      "    \"7\": 2,\n"
                      "    \"0xbeef\": 2,\n"
                      "    \"3\": 0,\n"
                      "    \"7\": 0\n"
                      "  }"),
            std::string::npos)
      << text;
  // The text still parses (a JSON reader keeps the last of a repeated key).
  EXPECT_EQ(Json::parse(text)["endpoints_status"]["7"], 0);
}

}  // namespace
}  // namespace pctl
