#include "portainer/client/refusal.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(RefusalReasonTest, TakesTheMessageOfAJsonAnswerElseTheBody) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {200, R"({"message": "fine"})", std::nullopt},
      {500, R"({"message": "Pull image error"})", "status 500: Pull image error"},
      {401, R"({"errorDescription": "token refused"})", "status 401: token refused"},
      {404, "page not found\n", "status 404: page not found"},
      {502, "", "status 502"},
      // A number beyond the range of a double: the body as it is (found by fuzzing).
      {500, R"({"message": "x", "Size": 1e999})", R"(status 500: {"message": "x", "Size": 1e999})"},
      {500, "\x1b[2Jboom", "status 500: ?[2Jboom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_reason(HttpResponse{c.status, "", c.body}), c.reason) << c.body;
  }
}

}  // namespace
}  // namespace pctl
