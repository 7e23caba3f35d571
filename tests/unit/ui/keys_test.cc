#include "ui/keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "key_feed.h"
#include "ui/line_editor.h"

namespace pctl::ui {
namespace {

using std::chrono::milliseconds;

Key key(KeyCode code) { return {code, {}}; }

TEST(KeyDecoderTest, BytesBecomeKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"a", {Key::character("a")}},
      {" ", {Key::character(" ")}},
      {"\xc3\xa9\xe4\xb8\xad", {Key::character("\xc3\xa9"), Key::character("\xe4\xb8\xad")}},
      {"\r", {key(KeyCode::kEnter)}},
      {"\n", {key(KeyCode::kEnter)}},
      {"\x1bOM", {key(KeyCode::kEnter)}},
      {"\t", {key(KeyCode::kTab)}},
      {"\x1b[Z", {key(KeyCode::kShiftTab)}},
      {"\x7f", {key(KeyCode::kBackspace)}},
      {"\x08", {key(KeyCode::kBackspace)}},
      {"\x1b[3~", {key(KeyCode::kDelete)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::kUp), key(KeyCode::kDown), key(KeyCode::kRight), key(KeyCode::kLeft)}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD",
       {key(KeyCode::kUp), key(KeyCode::kDown), key(KeyCode::kRight), key(KeyCode::kLeft)}},
      {"\x1b[1;5A", {key(KeyCode::kUp)}},  // with a modifier
      {"\x1b[H\x1b[1~\x1b[7~\x1bOH",
       {key(KeyCode::kHome), key(KeyCode::kHome), key(KeyCode::kHome), key(KeyCode::kHome)}},
      {"\x1b[F\x1b[4~\x1b[8~\x1bOF",
       {key(KeyCode::kEnd), key(KeyCode::kEnd), key(KeyCode::kEnd), key(KeyCode::kEnd)}},
      {"\x1b[5~\x1b[6~", {key(KeyCode::kPageUp), key(KeyCode::kPageDown)}},
      {"\x01\x03\x04\x05\x15",
       {key(KeyCode::kCtrlA), key(KeyCode::kCtrlC), key(KeyCode::kCtrlD), key(KeyCode::kCtrlE),
        key(KeyCode::kCtrlU)}},
      {"\x1b[2~\x1a", {key(KeyCode::kUnknown), key(KeyCode::kUnknown)}},  // Insert, Ctrl-Z
      {"\x1b", {key(KeyCode::kEscape)}},
      {"\x1bx", {key(KeyCode::kEscape), Key::character("x")}},
      {"\x1b\x1b[A", {key(KeyCode::kEscape), key(KeyCode::kUp)}},
      {"\x1b[", {key(KeyCode::kEscape), Key::character("[")}},  // "ESC [" typed, nothing after
      {"\x1b[1\x1b[B", {key(KeyCode::kUnknown), key(KeyCode::kDown)}},  // broken off
      {"\xff"
       "a",
       {key(KeyCode::kUnknown), Key::character("a")}},
      {"\xc3(", {key(KeyCode::kUnknown), Key::character("(")}},
      {"a\xe4\xb8", {Key::character("a")}},  // a character cut short is dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.keys) << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsWaitForTheRest) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.feed("[").empty());
  EXPECT_TRUE(decoder.feed("1").empty());
  EXPECT_EQ(decoder.feed("~"), std::vector<Key>{key(KeyCode::kHome)});
  EXPECT_TRUE(decoder.feed("\xe4").empty());
  EXPECT_TRUE(decoder.feed("\xb8").empty());
  EXPECT_EQ(decoder.feed("\xad"
                         "b"),
            (std::vector<Key>{Key::character("\xe4\xb8\xad"), Key::character("b")}));
  EXPECT_EQ(decoder.wait_limit(), std::nullopt);
}

TEST(KeyDecoderTest, BracketedPasteIsOneKeyWithoutLineBreaks) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  // Byte by byte, as a prompt reads: the marks and the text may split anywhere.
  for (char byte : std::string("a\x1b[200~vm01 j\r\n\x1b[A\x04\x1b[201~b")) {
    for (Key& key : decoder.feed(std::string_view(&byte, 1))) keys.push_back(std::move(key));
  }
  EXPECT_FALSE(decoder.wait_limit().has_value());
  EXPECT_EQ(keys,
            (std::vector<Key>{
                Key::character("a"), {KeyCode::kPaste, "vm01 j\x1b[A\x04"}, Key::character("b")}));

  LineEditor editor("> ", "", {});
  EXPECT_EQ(editor.on_key(keys[1]), EditOutcome::kEditing);  // a pasted Enter does not accept
  EXPECT_EQ(editor.text(), "vm01 j?[A?");
}

// An opening mark whose closing mark never comes (a terminal that lost it, or the bytes typed by
// hand) ends the paste at Ctrl-C or after a quiet second, and the line editor takes keys again.
TEST(KeyDecoderTest, PasteWithoutItsClosingMarkNeverLocksTheInput) {
  {
    KeyDecoder decoder;
    std::vector<Key> keys = decoder.feed("\x1b[200~ra\rck\x03x");
    EXPECT_EQ(keys, (std::vector<Key>{
                        {KeyCode::kPaste, "rack"}, key(KeyCode::kCtrlC), Key::character("x")}));
    LineEditor editor("> ", "", {});
    EXPECT_EQ(editor.on_key(keys[0]), EditOutcome::kEditing);
    EXPECT_EQ(editor.on_key(keys[1]), EditOutcome::kInterrupted);
    EXPECT_EQ(decoder.feed("\x1b[200~\x03"), std::vector<Key>{key(KeyCode::kCtrlC)});
  }
  {
    KeyDecoder decoder(milliseconds(25), milliseconds(1000));
    EXPECT_TRUE(decoder.feed("\x1b[200~ra\x1b[20").empty());
    EXPECT_EQ(decoder.wait_limit(), milliseconds(1000));
    EXPECT_TRUE(decoder.elapse(milliseconds(600)).empty());
    EXPECT_TRUE(decoder.feed("ck").empty());  // a byte starts the quiet time anew
    EXPECT_EQ(decoder.wait_limit(), milliseconds(1000));
    EXPECT_TRUE(decoder.elapse(milliseconds(999)).empty());
    // What was held back as the start of a closing mark is pasted text too.
    EXPECT_EQ(decoder.elapse(milliseconds(1)),
              (std::vector<Key>{{KeyCode::kPaste, "ra\x1b[20ck"}}));
    EXPECT_EQ(decoder.wait_limit(), std::nullopt);
    LineEditor editor("> ", "", {});
    EXPECT_EQ(editor.on_key({KeyCode::kPaste, "ra\x1b[20ck"}), EditOutcome::kEditing);
    std::vector<EditOutcome> outcomes;
    for (const Key& key : decoder.feed("\x7f\x7f\x7f\x7f\r"))
      outcomes.push_back(editor.on_key(key));
    EXPECT_EQ(outcomes.back(), EditOutcome::kAccepted);  // Enter answers again
    EXPECT_EQ(editor.text(), "ra?[");
    // An empty paste that times out gives no key.
    EXPECT_TRUE(decoder.feed("\x1b[200~").empty());
    EXPECT_TRUE(decoder.elapse(milliseconds(1000)).empty());
    EXPECT_EQ(decoder.feed("a"), std::vector<Key>{Key::character("a")});
  }
}

TEST(KeyDecoderTest, EscapeAloneNeedsTheDelayToPassWithoutInput) {
  KeyDecoder decoder(milliseconds(25));
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_EQ(decoder.wait_limit(), milliseconds(25));
  EXPECT_TRUE(decoder.elapse(milliseconds(10)).empty());
  EXPECT_EQ(decoder.wait_limit(), milliseconds(15));
  // A byte in time makes it a sequence, and restarts the quiet period.
  EXPECT_TRUE(decoder.feed("O").empty());
  EXPECT_TRUE(decoder.elapse(milliseconds(20)).empty());
  EXPECT_EQ(decoder.feed("B"), std::vector<Key>{key(KeyCode::kDown)});

  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.elapse(milliseconds(24)).empty());
  EXPECT_EQ(decoder.elapse(milliseconds(1)), std::vector<Key>{key(KeyCode::kEscape)});
  EXPECT_EQ(decoder.wait_limit(), std::nullopt);
  EXPECT_TRUE(decoder.elapse(milliseconds(100)).empty());
}

}  // namespace
}  // namespace pctl::ui
