// Requests framed the way curl frames them, sent over a raw socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "sim_harness.h"

namespace pctl::sim::testing {
namespace {

/// Sends |request| as is and reads until the server closes (at most 3 seconds).
std::string exchange(int port, const std::string& request) {
  // System call results other than connect and send are not checked. If either of those fails, the
  // answer is an empty string.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{3, 0};
  // The receive timeout makes recv fail after 3 seconds instead of blocking forever if the server
  // never closes.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

// A POST without Content-Length must count as having an empty body. A server waiting for a body
// would leave recv to time out at 3 seconds, and the 2-second bound catches that.
TEST(RequestFramingTest, PostWithoutContentLengthHasAnEmptyBody) {
  SimHarness sim;
  const auto start = std::chrono::steady_clock::now();
  const std::string answer =
      exchange(sim.sim().listener(ListenerKind::kPortainer).port(),
               std::string("POST /api/stacks/2/stop?endpointId=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "X-API-Key: ") +
                   kAdminKey + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace pctl::sim::testing
