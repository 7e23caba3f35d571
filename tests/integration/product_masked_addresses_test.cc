// Addresses from the settings may carry credentials (a password in the user information, a token
// in the query): the real program shows them masked in every line, dry run and log record, and
// keeps its own paths and queries readable.

#include "product_fixture.h"
#include "support/loopback_server.h"

namespace pctl::testing {
namespace {

// A marker string placed in every password and token below; expect_no_marker searches for its
// fragment "MARK", so even a partly masked leftover of it in any output fails the test.
const std::string kMarker = "pw-MARK-7q";

// Fixture whose helpers build addresses that carry the marker as a password, and check that none
// of the program's three outputs shows any part of it.
class MaskedAddressesTest : public ProductTest {
 protected:
  /// |url| ("http://host:port/path") with "user:{marker}@" put before its host.
  static std::string with_password(const std::string& url, const std::string& user) {
    const std::string scheme = "http://";
    return scheme + user + ":" + kMarker + "@" + url.substr(scheme.size());
  }
  /// "127.0.0.1:port" of |url|.
  static std::string host_of(const std::string& url) {
    const std::size_t start = url.find("://") + 3;
    return url.substr(start, url.find('/', start) - start);
  }

  // Standard output, standard error and the log file are each searched, because a credential could
  // leak through any one of them.
  void expect_no_marker(const RunResult& result) {
    EXPECT_EQ(result.out.find("MARK"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("MARK"), std::string::npos) << result.err;
    const std::string log = read(log_path());
    EXPECT_EQ(log.find("MARK"), std::string::npos) << log;
  }
};

TEST_F(MaskedAddressesTest, GotifyAddressKeepsItsPasswordAndTokenToItself) {
  RefusingPort refusing;
  const std::string refused_host = "127.0.0.1:" + std::to_string(refusing.port());
  struct Case {
    std::string gotify_url;
    std::vector<std::string> extra;
    std::string line;
  };
  // The first case sends to a port that refuses connections, so the failure line must show the
  // address masked: user password, token and even the harmless p value become "***". The second
  // case is a dry run, so only the printed request is checked.
  const Case cases[] = {
      {"http://alice:" + kMarker + "@" + refused_host + "/message?token=" + kMarker + "&p=1",
       {},
       " for url: http://alice:***@" + refused_host + "/message?token=***&p=***\n"},
      {with_password(sim().gotify_url(), "alice") + "?token=" + kMarker,
       {"--dry-run"},
       "\nDRY RUN: POST /message?token=*** title=Updates in Portainer&message=Services updated: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sim().reset();  // gitea-server-1 outdated again, so a message is due
    Environment env = environment();
    env["GOTIFY_URL"] = c.gotify_url;
    env["GOTIFY_TOKEN"] = "Ademo-token-001";
    std::vector<std::string> words = {"-a",  "update_containers", "-t",  "portainer", "-e",
                                      "nas", "--service-id",      "all", "--debug"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    RunResult result = run(words, env, std::string(5, '\n'));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
    expect_no_marker(result);
  }
  // Neither case reaches the simulator's Gotify: one goes to the refusing port, the other is a dry
  // run.
  EXPECT_TRUE(sim().journal("gotify").empty());
}

TEST_F(MaskedAddressesTest, PortainerAddressWithAPasswordIsShownMaskedWithTheToolsOwnPath) {
  Environment env = environment();
  env["PORTAINER_URL"] = with_password(sim().portainer_url(), "u");
  // The expected address keeps the masked user information and adds the tool's own "/api"; the
  // paths and queries after it, such as "/stacks/1/stop?endpointId=1", must stay readable.
  const std::string shown = "http://u:***@" + host_of(sim().portainer_url()) + "/api";

  // Dropping the stop reply yields an "Empty reply" failure and exit status 1. That failure line
  // is where the Portainer address is printed.
  sim().add_fault({{"path", "/api/stacks/*/stop"}, {"method", "POST"}, {"drop", true}});
  RunResult stop = run({"-a", "stop_stack", "-t", "portainer", "-e", "m-s", "-s", "gitea"}, env);
  EXPECT_EQ(stop.exit_code, 1) << stop.err;
  EXPECT_NE(stop.err.find("Stack gitea : Empty reply from server for url: " + shown +
                          "/stacks/1/stop?endpointId=1\n"),
            std::string::npos)
      << stop.err;
  expect_no_marker(stop);

  // This fault matches only GET /api/stacks, so it does not interfere with the earlier POST fault;
  // a 500 there makes list_stacks exit 1 with one line.
  sim().add_fault({{"path", "/api/stacks"}, {"method", "GET"}, {"status", 500}});
  RunResult listing = run({"-a", "list_stacks", "-t", "portainer", "-e", "all"}, env);
  EXPECT_EQ(listing.exit_code, 1);
  EXPECT_EQ(listing.err, "Cannot load the stack list from " + shown + "/stacks: HTTP status 500\n");
  expect_no_marker(listing);
}

}  // namespace
}  // namespace pctl::testing
