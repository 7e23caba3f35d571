#include "platform/os/console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pctl {
namespace {

// An outdated status line as the update actions write it, in its three writes, and the cursor
// shown again at the end.
constexpr const char* kOutdatedStatusLine[] = {
    "\x1b[?25lgitea-server-1  ", "\r\x1b[4mgitea-server-1\x1b[0m  ",
    "\x1b[91m\xE2\x9C\x96\x1b[0m gitea/gitea:1.21.11\n", "\x1b[?25h"};

struct ConsoleWrites {
  std::string out;
  std::string err;
};

enum class ConsoleSetting { kNone, kNoColour, kDumb };

ConsoleWrites write_status_line(bool terminal, ConsoleSetting setting) {
  std::ostringstream out;
  std::ostringstream err;
  {
    Console console(out, err, terminal, terminal);
    console.set_colours(setting != ConsoleSetting::kNoColour && setting != ConsoleSetting::kDumb);
    console.set_dumb_terminal(setting == ConsoleSetting::kDumb);
    // As the status lines do: the name begins the line, the redraw only where it can be seen.
    console.begin_line(kOutdatedStatusLine[0]);
    if (console.out_redraws()) console.out(kOutdatedStatusLine[1]);
    console.out(kOutdatedStatusLine[2]);
    console.out(kOutdatedStatusLine[3]);
    console.err("Error: boom");  // no line break of its own
  }
  return {out.str(), err.str()};
}

TEST(ConsoleTest, EachKindOfOutputGetsWhatItCanShow) {
  struct Case {
    const char* name;
    bool terminal;
    ConsoleSetting setting;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"terminal", true, ConsoleSetting::kNone,
       "\x1b[?25lgitea-server-1  \r\x1b[4mgitea-server-1\x1b[0m  \x1b[91m\xE2\x9C\x96\x1b[0m "
       "gitea/gitea:1.21.11\n\x1b[?25h",
       "Error: boom"},
      {"NO_COLOR", true, ConsoleSetting::kNoColour,
       "\x1b[?25lgitea-server-1  \rgitea-server-1  \xE2\x9C\x96 gitea/gitea:1.21.11\n\x1b[?25h",
       "Error: boom"},
      {"TERM=dumb", true, ConsoleSetting::kDumb,
       "gitea-server-1  \xE2\x9C\x96 gitea/gitea:1.21.11\n", "Error: boom"},
      {"file", false, ConsoleSetting::kNone, "gitea-server-1  \xE2\x9C\x96 gitea/gitea:1.21.11\n",
       "Error: boom\n"},
  };
  for (const Case& c : cases) {
    ConsoleWrites written = write_status_line(c.terminal, c.setting);
    EXPECT_EQ(written.out, c.out) << c.name;
    EXPECT_EQ(written.err, c.err) << c.name;
  }
}

// A redraw that reached a file anyway would show as a line of its own, never as an escape
// sequence or a carriage return.
TEST(ConsoleTest, AFileGetsNoCarriageReturnEvenFromARedraw) {
  std::ostringstream out;
  std::ostringstream err;
  {
    Console console(out, err, false, false);
    for (const char* text : kOutdatedStatusLine) console.out(text);
  }
  EXPECT_EQ(out.str(), "gitea-server-1  \ngitea-server-1  \xE2\x9C\x96 gitea/gitea:1.21.11\n");
}

// A file gets a begun line whole, on the stream that ends it; a terminal at once.
TEST(ConsoleTest, ABegunLineGoesWholeWithTheTextThatEndsIt) {
  for (bool terminal : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    {
      Console console(out, err, terminal, terminal);
      console.begin_line("\x1b[?25lweb-1  ");
      EXPECT_EQ(out.str(), terminal ? "\x1b[?25lweb-1  " : "");
      console.data("[]\n");  // a document never takes a line's beginning
      console.err("? (timed out)\n");
      console.begin_line("db-1  ");
      console.out("\xE2\x9C\x94\n");
      console.begin_line("cache-1  ");  // the run ends before the line does
    }
    if (terminal) {
      EXPECT_EQ(out.str(), "\x1b[?25lweb-1  []\ndb-1  \xE2\x9C\x94\ncache-1  ");
      EXPECT_EQ(err.str(), "? (timed out)\n");
    } else {
      EXPECT_EQ(out.str(), "[]\ndb-1  \xE2\x9C\x94\ncache-1  \n");
      EXPECT_EQ(err.str(), "web-1  ? (timed out)\n");
    }
  }
}

TEST(ConsoleTest, MessagesOnStandardErrorFollowThatStreamAndDataStaysWhole) {
  std::ostringstream out;
  std::ostringstream err;
  {
    Console console(out, err, /*out_is_terminal=*/false, /*err_is_terminal=*/true);
    EXPECT_FALSE(console.out_redraws());
    console.set_messages_to_err(true);
    EXPECT_TRUE(console.out_redraws());  // out() now reaches the terminal on standard error
    console.out("\x1b[?25lname  ");
    console.data(R"([{"name":"a\u001b"}])");
  }
  EXPECT_EQ(err.str(), "\x1b[?25lname  ");  // a terminal's line is not finished for it
  EXPECT_EQ(out.str(), "[{\"name\":\"a\\u001b\"}]\n");
}

}  // namespace
}  // namespace pctl
