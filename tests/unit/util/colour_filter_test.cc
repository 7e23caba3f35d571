#include "util/colour_filter.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(ColourFilterTest, TakesColourOutAndKeepsOtherAttributes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\x1b[92m\xE2\x9C\x94\x1b[0m done", "\xE2\x9C\x94 done"},
      {"\x1b[1;31mbold\x1b[0m", "\x1b[1mbold\x1b[0m"},
      {"\r\x1b[4mname\x1b[0m  ", "\r\x1b[4mname\x1b[0m  "},
      {"\x1b[38;5;208mx\x1b[m", "x"},
      {"\x1b[48;2;1;2;3;4my\x1b[0m", "\x1b[4my\x1b[0m"},
      {"\x1b[?25l\x1b[2Kplain\x1b[A", "\x1b[?25l\x1b[2Kplain\x1b[A"},
      {"cut at the end \x1b[9", "cut at the end \x1b[9"},
  };
  for (const auto& c : cases) {
    ColourFilter filter;
    EXPECT_EQ(filter.filter(c.in), c.out) << c.in;
  }
}

TEST(ColourFilterTest, ResetThatEndsAnAttributeSurvivesAcrossWrites) {
  ColourFilter filter;
  EXPECT_EQ(filter.filter("\x1b[4mname"), "\x1b[4mname");
  EXPECT_EQ(filter.filter("\x1b[0m \x1b[91mx\x1b[0m"), "\x1b[0m x");
}

}  // namespace
}  // namespace pctl
