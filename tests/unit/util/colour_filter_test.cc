#include "util/colour_filter.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(ColourFilterTest, TakesColourAndUnderlineOutAndKeepsOtherAttributes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\x1b[92m\xE2\x9C\x94\x1b[0m done", "\xE2\x9C\x94 done"},
      {"\x1b[1;31mbold\x1b[0m", "\x1b[1mbold\x1b[0m"},
      {"\r\x1b[4mname\x1b[0m  ", "\rname  "},
      {"\x1b[4:3;7mcurly\x1b[24m \x1b[58;5;9mx\x1b[59m\x1b[0m", "\x1b[7mcurly x\x1b[0m"},
      {"\x1b[2mdim\x1b[22m \x1b[7mreverse\x1b[27m", "\x1b[2mdim\x1b[22m \x1b[7mreverse\x1b[27m"},
      {"\x1b[38;5;208mx\x1b[m", "x"},
      {"\x1b[48;2;1;2;3;7my\x1b[0m", "\x1b[7my\x1b[0m"},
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
  EXPECT_EQ(filter.filter("\x1b[7mname"), "\x1b[7mname");
  EXPECT_EQ(filter.filter("\x1b[0m \x1b[91mx\x1b[0m"), "\x1b[0m x");
}

}  // namespace
}  // namespace pctl
