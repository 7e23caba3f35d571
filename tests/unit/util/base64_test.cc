#include "util/base64.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(Base64Test, StandardAlphabetAndPadding) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"f", "Zg=="},
           {"fo", "Zm8="},
           {"foo", "Zm9v"},
           {"foobar", "Zm9vYmFy"},
           {"\xFB\xFF\xBF", "+/+/"},         // the two characters that differ from URL-safe
           {"Grüße €", "R3LDvMOfZSDigqw="},  // UTF-8 bytes, not code points
       }) {
    EXPECT_EQ(base64_encode(c.bytes), c.encoded) << c.bytes;
  }
}

}  // namespace
}  // namespace pctl
