// The real terminal layer in a pseudo-terminal: a child process runs one prompt or dialog
// (tests/tools/terminal_probe), the test types keys on the master side and reads what the child
// draws and reports.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/terminal/raw_prompt.h"
#include "support/pty_child.h"

namespace pctl {
namespace {

using testing::PtyChild;

constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kHideCursor = "\x1b[?25l";

#ifdef PCTL_TERMINAL_PROBE
constexpr const char* kProbe = PCTL_TERMINAL_PROBE;
#else
constexpr const char* kProbe = "";
#endif

class TerminalPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(kProbe).empty() || ::access(kProbe, X_OK) != 0) {
      GTEST_SKIP() << "terminal_probe is not built";
    }
  }

  /// Runs the probe on |scenario|, waits for |ready| (drawn once raw mode is on), types |keys|
  /// and returns what finish() returns.
  std::string run(const std::string& scenario, const std::string& ready, const std::string& keys,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{kProbe, scenario};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = std::make_unique<PtyChild>(args);
    EXPECT_TRUE(child_->started());
    EXPECT_TRUE(child_->wait_for(ready)) << "never drew " << ready << ":\n" << shown();
    child_->type(keys);
    return finish();
  }

  /// The last result line, after checking that the probe ended well with the terminal settings
  /// and the interrupt handlers as before.
  std::string finish() {
    std::string result = child_->wait_line("RESULT ");
    EXPECT_EQ(child_->wait_line("TERMIOS "), "TERMIOS same") << shown();
    EXPECT_EQ(child_->wait_line("SIGNALS "), "SIGNALS same") << shown();
    EXPECT_EQ(child_->wait_exit(), 0) << shown();
    return result;
  }

  /// What the child wrote before its result line.
  std::string drawn() const {
    const std::string& output = child_->output();
    return output.substr(0, output.find("RESULT "));
  }

  /// The cursor is shown again after it was last hidden.
  void expect_cursor_shown() const {
    std::string before_result = drawn();
    std::size_t hidden = before_result.rfind(kHideCursor);
    std::size_t shown_again = before_result.rfind(kShowCursor);
    EXPECT_NE(shown_again, std::string::npos) << shown();
    if (hidden != std::string::npos) {
      EXPECT_GT(shown_again, hidden) << shown();
    }
  }

  std::string shown() const { return ::testing::PrintToString(child_->output()); }

  std::unique_ptr<PtyChild> child_;
};

constexpr const char* kSitePrompt = " >> Site (default=portainer) : ";

TEST_F(TerminalPtyTest, PromptCompletesAndAcceptsAsTyped) {
  struct Case {
    std::string keys;
    std::string result;
  };
  const Case cases[] = {
      {"PO\t\r", "RESULT accepted [portainer]"},
      {"PO\t\t\r", "RESULT accepted [port]"},
      {"\r", "RESULT accepted []"},
      {" x \r", "RESULT accepted [ x ]"},
      {"p\xc3\xb6\x7f\x7fq\r", "RESULT accepted [q]"},
      {"p\x03", "RESULT interrupted [p]"},
      {"\x04", "RESULT cancelled []"},
      {"po\x1b\r", "RESULT accepted [po]"},  // a lone Esc does nothing in a prompt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(run("prompt", kSitePrompt, c.keys), c.result);
    expect_cursor_shown();
  }
}

TEST_F(TerminalPtyTest, PromptDrawsPlaceholderDimAndTheMenuWhileTyping) {
  child_ = std::make_unique<PtyChild>(std::vector<std::string>{kProbe, "prompt"});
  ASSERT_TRUE(child_->wait_for(std::string(kSitePrompt) + "\x1b[2mportainer\x1b[22m")) << shown();
  child_->type("PO");
  ASSERT_TRUE(child_->wait_for(" >> Site (default=portainer) : PO\r\r\n portainer port\x1b[A"))
      << shown();
  child_->type("\t\t");
  ASSERT_TRUE(child_->wait_for(": port\r\r\n portainer \x1b[7mport\x1b[27m")) << shown();
  child_->type("\r");
  // The answered line stays, without the menu, and what follows starts on a fresh line. (The
  // terminal sends each line feed as "\r\n".)
  ASSERT_TRUE(
      child_->wait_for("\r\x1b[J >> Site (default=portainer) : port\r\x1b[35C\x1b[?25h\r\r\n"))
      << shown();
  EXPECT_EQ(finish(), "RESULT accepted [port]");
}

TEST_F(TerminalPtyTest, SecretIsMaskedAndCtrlCGivesNothing) {
  EXPECT_EQ(run("secret", "Valult root token : ", "s3cr3t\r"), "RESULT accepted [s3cr3t]");
  EXPECT_NE(drawn().find("Valult root token : ******"), std::string::npos) << shown();
  EXPECT_EQ(drawn().find("s3c"), std::string::npos) << shown();
  expect_cursor_shown();

  EXPECT_EQ(run("secret", "Valult root token : ", "abc\x03"), "RESULT none []");
  expect_cursor_shown();
}

TEST_F(TerminalPtyTest, RadioDialogAnswersCancelsAndInterrupts) {
  struct Case {
    std::string keys;
    std::string result;
  };
  const Case cases[] = {
      {"\x1bOB\x1bOBj\r", "RESULT accepted [action04]"},  // Down as an xterm sends it
      {"\x1b[B\r", "RESULT accepted [action02]"},         // and as other terminals do
      {"\x1b", "RESULT cancelled []"},
      {"j\t\t\r", "RESULT cancelled []"},
      {"j\x03", "RESULT interrupted []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(run("radio", "Select one service - version: 0.1.62", c.keys), c.result);
    // ncurses left the alternate screen and showed the cursor again.
    EXPECT_NE(drawn().rfind("\x1b[?1049l"), std::string::npos) << shown();
    expect_cursor_shown();
  }
}

TEST_F(TerminalPtyTest, CheckboxDialogGivesTheTickedRows) {
  EXPECT_EQ(run("checkbox", "Select Services", " jj \r"), "RESULT accepted [[Select ALL],stack02]");
  EXPECT_NE(drawn().find("Choose one or more services:"), std::string::npos);
  EXPECT_EQ(run("checkbox", "Select Services", "\r"), "RESULT accepted []");
  EXPECT_EQ(run("checkbox", "Select Services", " \x1b"), "RESULT cancelled []");
}

TEST_F(TerminalPtyTest, DialogsFollowEachOtherInOneProcess) {
  child_ = std::make_unique<PtyChild>(std::vector<std::string>{kProbe, "radio+checkbox"});
  ASSERT_TRUE(child_->wait_for("Select one service")) << shown();
  child_->type("j\r");
  EXPECT_EQ(child_->wait_line("RESULT "), "RESULT accepted [action02]");
  ASSERT_TRUE(child_->wait_for("Select Services")) << shown();
  child_->type("j \r");
  EXPECT_EQ(finish(), "RESULT accepted [stack01]");
}

// Keys typed while a prompt or dialog is still answering reach the question that follows, also
// a plain line read in cooked mode: an Enter typed ahead of a pause passes it, and never hangs it.
TEST_F(TerminalPtyTest, KeysTypedAheadReachTheNextQuestion) {
  struct Case {
    std::string steps;
    std::string keys;
    std::string then_wait_for;  // then type |later| once this shows
    std::string later;
    std::vector<std::string> results;
    std::string shown;  // on the screen too, when not empty
  };
  const std::string pause = "Press ENTER to continue...";
  const Case cases[] = {
      // In one go with the answer, before the prompt or dialog gave the terminal back.
      {"secret+pause", "tok\r\r", "", "", {"accepted [tok]", "accepted []"}, pause + "\r\n"},
      {"secret+pause+pause",
       "tok\ryes\r\r",
       "",
       "",
       {"accepted [tok]", "accepted [yes]", "accepted []"},
       pause + "yes\r\n"},
      {"secret+pause", "tok\r\x04", "", "", {"accepted [tok]", "none []"}, ""},
      {"secret+pause+pause",
       "tok\r\x04\r",
       "",
       "",
       {"accepted [tok]", "none []", "accepted []"},
       ""},
      {"radio+pause", "j\r\r", "", "", {"accepted [action02]", "accepted []"}, ""},
      {"radio+checkbox", "j\r\x1b[B \r", "", "", {"accepted [action02]", "accepted [stack01]"}, ""},
      {"radio+secret", "j\rab\r", "", "", {"accepted [action02]", "accepted [ab]"}, ""},
      // What a prompt or dialog took from the leftovers of the one before and did not use is
      // the pause's.
      {"radio+secret+pause",
       "j\rab\rc\r",
       "",
       "",
       {"accepted [action02]", "accepted [ab]", "accepted [c]"},
       ""},
      {"secret+radio+pause",
       "tok\rj\rc\r",
       "",
       "",
       {"accepted [tok]", "accepted [action02]", "accepted [c]"},
       ""},
      // After the prompt ended, before the pause is shown.
      {"secret+late-pause",
       "tok\r",
       "RESULT accepted [tok]",
       "\r",
       {"accepted [tok]", "accepted []"},
       ""},
      // A CR LF is one Enter: the pause waits for an answer of its own.
      {"secret+pause", "tok\r\n", pause, "next\r", {"accepted [tok]", "accepted [next]"}, ""},
      {"radio+pause", "j\r\n", pause, "next\r", {"accepted [action02]", "accepted [next]"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps + " " + ::testing::PrintToString(c.keys + c.later));
    child_ = std::make_unique<PtyChild>(std::vector<std::string>{kProbe, c.steps});
    ASSERT_TRUE(child_->wait_for(c.steps.starts_with("radio") ? "Select one service"
                                                              : "Valult root token : "))
        << shown();
    child_->type(c.keys);
    if (!c.later.empty()) {
      ASSERT_TRUE(child_->wait_for(c.then_wait_for)) << shown();
      child_->type(c.later);
    }
    EXPECT_EQ(child_->wait_line("TERMIOS "), "TERMIOS same") << shown();
    EXPECT_EQ(child_->wait_exit(), 0) << shown();
    std::vector<std::string> results;
    const std::string& output = child_->output();
    for (std::size_t at = output.find("RESULT "); at != std::string::npos;
         at = output.find("RESULT ", at + 1)) {
      results.push_back(output.substr(at + 7, output.find('\r', at) - at - 7));
    }
    EXPECT_EQ(results, c.results) << shown();
    if (!c.shown.empty()) {
      EXPECT_NE(child_->output().find(c.shown), std::string::npos) << shown();
    }
  }
}

TEST_F(TerminalPtyTest, DialogRedrawsForANewWindowSize) {
  child_ = std::make_unique<PtyChild>(std::vector<std::string>{kProbe, "radio"});
  ASSERT_TRUE(child_->wait_for("Select one service")) << shown();
  child_->resize(12, 40);
  // 18 rows no longer fit: a scroll hint appears under the rows that do.
  ASSERT_TRUE(child_->wait_for("13 more")) << shown();
  child_->type("\x1b[F\r");
  EXPECT_EQ(finish(), "RESULT accepted [action18]");
  // The scroll region ncurses set for 24 lines is set for 12 before the normal screen returns.
  std::string output = drawn();
  std::size_t region = output.rfind("\x1b[1;");
  ASSERT_NE(region, std::string::npos) << shown();
  EXPECT_EQ(output.substr(region, 7), "\x1b[1;12r") << shown();
  EXPECT_LT(region, output.rfind("\x1b[?1049l")) << shown();
}

TEST_F(TerminalPtyTest, DrawsOnTheTerminalWhenStandardOutputIsRedirected) {
  EXPECT_EQ(run("radio", "Select one service", "j\r", {"--stdout-null"}),
            "RESULT accepted [action02]");
  EXPECT_EQ(run("prompt", kSitePrompt, "po\t\r", {"--stdout-null"}), "RESULT accepted [portainer]");
}

TEST(TerminalPromptFrameTest, RedrawsTheLineAndTheMenuBelowIt) {
  ui::LineView view;
  view.prompt = "> ";
  view.text = "portainer";
  view.placeholder = true;
  view.cursor_column = 2;
  EXPECT_EQ(prompt_frame(view), "\x1b[?25l\r\x1b[J> \x1b[2mportainer\x1b[22m\r\x1b[2C\x1b[?25h");

  view.text = "port";
  view.placeholder = false;
  view.cursor_column = 6;
  view.menu = {{"portainer", false}, {"port", true}};
  EXPECT_EQ(prompt_frame(view),
            "\x1b[?25l\r\x1b[J> port\r\n portainer \x1b[7mport\x1b[27m\x1b[A\r\x1b[6C\x1b[?25h");

  view = {};
  EXPECT_EQ(prompt_frame(view), "\x1b[?25l\r\x1b[J\r\x1b[?25h");
}

}  // namespace
}  // namespace pctl
