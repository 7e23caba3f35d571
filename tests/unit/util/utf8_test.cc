#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pctl {
namespace {

TEST(Utf8Test, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("ok é \xF0\x9F\x98\x80"), "ok é \xF0\x9F\x98\x80");
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");                                  // cut short
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Utf8Test, InvalidUtf8IsFoundAtEveryOffset) {
  // ASCII is skipped eight bytes at a time: a bad byte in or after such a run is still found.
  const std::string ascii = "0123456789abcdefghij";
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    std::string text = ascii.substr(0, at) + "\xFF" + ascii.substr(at);
    EXPECT_EQ(first_invalid_utf8(text), at);
    std::string repaired;
    EXPECT_EQ(valid_utf8_view(text, repaired),
              ascii.substr(0, at) + "\xEF\xBF\xBD" + ascii.substr(at));
  }
  std::string untouched;
  const std::string valid = ascii + "\xC3\xA9" + ascii;
  EXPECT_EQ(first_invalid_utf8(valid), std::string::npos);
  EXPECT_EQ(valid_utf8_view(valid, untouched).data(), valid.data());  // no copy
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace pctl
