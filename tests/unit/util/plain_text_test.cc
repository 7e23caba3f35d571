#include "util/plain_text.h"

#include <gtest/gtest.h>

namespace pctl {
namespace {

TEST(PlainTextTest, TakesEverySequenceOutAndCarriageReturnsForAFile) {
  struct Case {
    const char* in;
    const char* file;  // what a file gets
    const char* dumb;  // what a dumb terminal gets
  };
  const Case cases[] = {
      // A status line: cursor hidden, coloured mark; an outdated one drawn again underlined.
      {"\x1b[?25lgitea-db-1  \x1b[92m\xE2\x9C\x94\x1b[0m postgres\n",
       "gitea-db-1  \xE2\x9C\x94 postgres\n", "gitea-db-1  \xE2\x9C\x94 postgres\n"},
      {"\x1b[?25lname  \r\x1b[4mname\x1b[0m  \x1b[91mx\x1b[0m\n\x1b[?25h", "name  \nname  x\n",
       "name  \rname  x\n"},
      // Cursor moves, erasing, modes, character sets, a window title, a string ended by ESC \.
      {"\x1b[2K\x1b[A\x1b[12Cx\x1b[?2004h\x1b(B\x1b"
       "7y\x1b]0;title\x07z\x1bPq#0\x1b\\!\n",
       "xyz!\n", "xyz!\n"},
      // Progress redrawn with a carriage return: each state once, on a line of its own.
      {"Waiting...0/3\rWaiting...1/3\rdone\n", "Waiting...0/3\nWaiting...1/3\ndone\n",
       "Waiting...0/3\rWaiting...1/3\rdone\n"},
      // CR LF is one line break; a carriage return at the start of a line adds nothing.
      {"a\r\nb\n\r\nc\r\r\n\n", "a\nb\n\nc\n\n", "a\r\nb\n\r\nc\r\r\n\n"},
      // A sequence cut short by a line break or by text outside ASCII loses only itself.
      {"cut \x1b[9\nnext \x1b]0;no end\nkept \x1b\xE2\x9C\x94\n",
       "cut \nnext \nkept \xE2\x9C\x94\n", "cut \nnext \nkept \xE2\x9C\x94\n"},
      {"tab\tand \x1b\x1b[1mbold\x1b[m\n", "tab\tand bold\n", "tab\tand bold\n"},
  };
  for (const Case& c : cases) {
    PlainText file(PlainText::Target::kFile);
    PlainText dumb(PlainText::Target::kDumbTerminal);
    EXPECT_EQ(file.filter(c.in), c.file) << c.in;
    EXPECT_EQ(dumb.filter(c.in), c.dumb) << c.in;
    EXPECT_EQ(file.unfinished_line_end(), "") << c.in;
  }
}

TEST(PlainTextTest, KeepsItsPlaceAcrossWritesAndKnowsAnUnfinishedLine) {
  PlainText file(PlainText::Target::kFile);
  EXPECT_EQ(file.filter("\x1b[?25lname  \x1b["), "name  ");
  EXPECT_EQ(file.unfinished_line_end(), "\n");
  EXPECT_EQ(file.filter("92m\xE2\x9C\x94\x1b[0m\r"), "\xE2\x9C\x94\n");
  EXPECT_EQ(file.unfinished_line_end(), "");
  EXPECT_EQ(file.filter("\n\x1b]0;ti"), "");  // the CR LF is one line break
  EXPECT_EQ(file.filter("tle\x1b"), "");
  EXPECT_EQ(file.filter("\\last"), "last");
  EXPECT_EQ(file.unfinished_line_end(), "\n");
  EXPECT_EQ(file.filter("\x1b[?25h"), "");
  EXPECT_EQ(file.unfinished_line_end(), "\n");
}

}  // namespace
}  // namespace pctl
