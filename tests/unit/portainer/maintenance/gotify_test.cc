/*
 * Checks the Gotify notification sent by the maintenance client: the form and header of a
 * delivered message, a dry run that sends nothing, and the single line printed for each way
 * delivery fails. Each test builds the client through the fixture's client(), which loads the
 * inventory and clears the captured output. It then queues the fake HTTP answers that
 * gotify_message will meet. No printed line may contain the token set up by the fixture, nor even
 * its prefix.
 */
#include <gtest/gtest.h>

#include "maintenance_fixture.h"

namespace pctl {
namespace {

using testing::kGotifyUrl;

class GotifyTest : public testing::MaintenanceTest {};

TEST_F(GotifyTest, SendsTheFormWithItsOwnKeyOnlyAndLogsTheAnswer) {
  // Building the client first makes its inventory requests and clears the output, so only what
  // gotify_message does is seen afterwards.
  client();
  fake_.http.expect("POST", kGotifyUrl).reply(200, R"({"id":7,"message":"Services updated: a"})");
  // With the log open, Gotify's answer is recorded as a DEBUG line.
  fake_.log.open("/tmp/test.log");
  client().gotify_message("Services updated: a");

  const HttpRequest sent = fake_.http.requests().back();
  // The fields are compared in order; the fixture's gotify_messages reads the second one, so the
  // message must stay between title and priority.
  EXPECT_EQ(std::get<FormBody>(sent.body).fields,
            (std::vector<std::pair<std::string, std::string>>{{"title", "Updates in Portainer"},
                                                              {"message", "Services updated: a"},
                                                              {"priority", "5"}}));
  EXPECT_EQ(
      sent.headers,
      (std::vector<std::pair<std::string, std::string>>{{"X-Gotify-Key", "AbCdEf-123456_7"}}));
  EXPECT_EQ(sent.timeout_seconds, 30);
  EXPECT_EQ(fake_.out(), "");
  EXPECT_EQ(fake_.log.records,
            std::vector<std::string>{R"(DEBUG : {"id":7,"message":"Services updated: a"})"});
}

TEST_F(GotifyTest, ADryRunShowsTheMessageAndSendsNothing) {
  args_.dry_run = true;
  client();
  client().gotify_message("Services updated: a");
  // Equal counts mean no request followed the inventory load; on failure the last request line is
  // shown.
  EXPECT_TRUE(fake_.http.requests().size() == load_requests_) << fake_.http.request_lines().back();
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // the dry-run line.
  EXPECT_EQ(fake_.out().rfind("DRY RUN: POST /message", 0), 0u) << fake_.out();
  EXPECT_EQ(fake_.out().find("AbCdEf-123456_7"), std::string::npos) << fake_.out();
}

TEST_F(GotifyTest, EveryWayItCannotBeSentIsOneLineAndNoSecret) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> token;
    int status;  // 0: transport failure
    std::string line;
  };
  const std::string error_body =
      R"({"error":"Unauthorized","errorCode":401,"errorDescription":"you need to provide a valid access token"})";
  // A status of -1 queues no answer: the client is expected to stop before sending.
  for (const Case& c : std::vector<Case>{
           {"no address", std::nullopt, "AbCdEf-123456_7", -1,
            "No notification sent: GOTIFY_URL is not set.\n"},
           {"no token", kGotifyUrl, "", -1, "No notification sent: GOTIFY_TOKEN is not set.\n"},
           {"unreachable", kGotifyUrl, "AbCdEf-123456_7", 0,
            "No notification sent: Connection refused for url http://gotify.test/message\n"},
           {"refused", kGotifyUrl, "AbCdEf-123456_7", 401,
            "No notification sent: Gotify answered status 401: you need to provide a valid "
            "access token\n"},
       }) {
    SCOPED_TRACE(c.name);
    client_.reset();  // the settings, GOTIFY_URL and GOTIFY_TOKEN among them, are read anew
    if (c.url)
      fake_.env.set("GOTIFY_URL", *c.url);
    else
      fake_.env.unset("GOTIFY_URL");
    if (c.token)
      fake_.env.set("GOTIFY_TOKEN", *c.token);
    else
      fake_.env.unset("GOTIFY_TOKEN");
    client();
    if (c.status == 0) {
      fake_.http.expect("POST", kGotifyUrl).fail_with([] {
        throw TransportError("Connection refused for url http://gotify.test/message");
      });
    } else if (c.status > 0) {
      fake_.http.expect("POST", kGotifyUrl).reply(c.status, error_body);
    }
    client().gotify_message("m");
    EXPECT_EQ(fake_.out(), c.line);
    // Searching for the token's prefix catches a partial leak as well as the whole token.
    EXPECT_EQ(fake_.out().find("AbCdEf"), std::string::npos);
  }
}

TEST_F(GotifyTest, OnlyA2xxAnswerCountsAsDelivered) {
  struct Case {
    int status;
    std::string body;
    std::string line;  // empty: delivered, nothing said
  };
  // A 204 with an empty body still counts as delivered; the 500's non-JSON body is quoted as it
  // is, while the 404's JSON gives only its errorDescription.
  const Case cases[] = {
      {200, R"({"id":1})", ""},
      {204, "", ""},
      // An http:// address that the server redirects to https://: the redirect is not followed.
      {301, "", "No notification sent: Gotify answered status 301\n"},
      {404, R"({"error":"Not Found","errorCode":404,"errorDescription":"page not found"})",
       "No notification sent: Gotify answered status 404: page not found\n"},
      {500, "boom", "No notification sent: Gotify answered status 500: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new client per case clears the captured output, so each case's line is compared alone.
    client_.reset();
    client();
    fake_.http.expect("POST", kGotifyUrl).reply(c.status, c.body);
    client().gotify_message("m");
    EXPECT_EQ(fake_.out(), c.line);
  }
}

}  // namespace
}  // namespace pctl
