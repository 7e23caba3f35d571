// Reading a Docker Engine's HTTP/1.1 answer off a connection it closed.
#include <gtest/gtest.h>

#include "engine/http_answer.h"

namespace pctl::sim {
namespace {

// Framings: Content-Length (bytes past it, "extra", dropped), chunked with a ";ext=1" extension
// ignored, read to the end for HTTP/1.0, a 304 whose Content-Length is ignored, and a HEAD answer
// with no body; the lower-case content-type header is still found.
TEST(EngineAnswerTest, BodiesAreReadHoweverTheyAreFramed) {
  const struct {
    const char* name;
    std::string received;
    bool head_request;
    int status;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n[]\nextra",
       false, 200, "application/json", "[]\n"},
      {"chunked",
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n[{\"a\r\n9;ext=1\r\n\":1},{}]\n\r\n0\r\n\r\n",
       false, 200, "application/json", "[{\"a\":1},{}]\n"},
      {"to the end", "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot here", false,
       404, "text/plain", "not here"},
      {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n", false, 304, "",
       ""},
      {"head", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n", true,
       200, "text/plain", ""},
  };
  for (const auto& c : cases) {
    const EngineAnswer answer = parse_http_answer(c.received, c.head_request);
    EXPECT_EQ(answer.error, "") << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.content_type, c.content_type) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
}

// Each gives status 0 and an error: empty input, headers with no blank line, a body shorter than
// Content-Length, a cut chunk, a non-hex chunk size, and a status line that is not HTTP.
TEST(EngineAnswerTest, AnswersCutShortOrNotHttpAreErrors) {
  for (const std::string& received : {
           std::string(""),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n"),
           std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"),
           std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
           std::string(
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"),
           std::string("SSH-2.0-OpenSSH_9.2\r\n\r\n"),
       }) {
    const EngineAnswer answer = parse_http_answer(received, false);
    EXPECT_EQ(answer.status, 0) << received;
    EXPECT_NE(answer.error, "") << received;
  }
}

}  // namespace
}  // namespace pctl::sim
