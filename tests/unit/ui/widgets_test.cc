/*
 * Tests the terminal UI widgets: a key decoder that turns raw terminal bytes into keys, a line
 * editor with prefix completion, masking and width-limited rendering, and a list dialog in radio
 * and checkbox modes. Input goes through decode, which feeds bytes to a KeyDecoder and then lets
 * 25 ms pass so that a lone trailing ESC resolves. The resulting keys drive LineEditor::on_key or
 * ListDialog::on_key through the type and press helpers. The tests then check outcomes, text, the
 * cursor and the rendered LineView or DialogView, comparing lines, menu items and marked spans.
 * Several tests sweep every width, and every height, to check that nothing overflows.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pctl::ui {
namespace {

using std::chrono::milliseconds;

// The prompt is 31 columns wide, which is why the cursor on an empty line sits at column 31.
constexpr const char* kSitePrompt = " >> Site (default=portainer) : ";

/// Feeds |bytes| as a terminal would send them, then lets the escape delay pass, so a trailing
/// ESC counts as the Escape key.
std::vector<Key> decode(std::string_view bytes) {
  // A fresh decoder for each call, so no half-read sequence leaks from one case into the next.
  KeyDecoder decoder;
  // feed returns only the keys that are already complete; a pending ESC or partial sequence stays
  // inside the decoder.
  std::vector<Key> keys = decoder.feed(bytes);
  // 25 ms matches the delay used in the explicit-delay test; cases that end in a lone ESC rely on
  // this step to turn it into kEscape.
  for (const Key& key : decoder.elapse(milliseconds(25))) keys.push_back(key);
  return keys;
}

// Builds a non-character key with empty text, for comparing against decoded special keys.
Key key(KeyCode code) { return {code, {}}; }

// ---------------------------------------------------------------------------------------------
// Key decoder

TEST(KeyDecoderTest, BytesBecomeKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  // Multi-byte UTF-8 becomes one character key per character. ESC followed by a byte that starts
  // no known sequence splits into Escape plus that byte. Unknown or broken sequences and invalid
  // bytes give kUnknown, and decoding goes on with the next byte. A character still incomplete
  // when the delay passes is dropped.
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
  // PrintToString escapes the raw bytes, so a failure names its case readably.
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsWaitForTheRest) {
  KeyDecoder decoder;
  // Each partial piece returns nothing; the decoder keeps the bytes until the sequence ends with
  // "~", which gives Home as in the table above.
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.feed("[").empty());
  EXPECT_TRUE(decoder.feed("1").empty());
  EXPECT_EQ(decoder.feed("~"), std::vector<Key>{key(KeyCode::kHome)});
  EXPECT_TRUE(decoder.feed("\xe4").empty());
  EXPECT_TRUE(decoder.feed("\xb8").empty());
  // The third byte completes the pending character, and the following "b" is decoded in the same
  // call.
  EXPECT_EQ(decoder.feed("\xad"
                         "b"),
            (std::vector<Key>{Key::character("\xe4\xb8\xad"), Key::character("b")}));
  // With nothing pending there is no deadline, so a caller can wait for input without a timeout.
  EXPECT_EQ(decoder.wait_limit(), std::nullopt);
}

TEST(KeyDecoderTest, BracketedPasteIsOneKeyWithoutLineBreaks) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  // Byte by byte, as a prompt reads: the marks and the text may split anywhere.
  for (char byte : std::string("a\x1b[200~vm01 j\r\n\x1b[A\x03\x1b[201~b")) {
    // A one-byte view of the loop variable; feeding byte by byte forces every paste mark to be
    // split across calls.
    for (Key& key : decoder.feed(std::string_view(&byte, 1))) keys.push_back(std::move(key));
  }
  EXPECT_FALSE(decoder.wait_limit().has_value());
  // Everything between the start and end marks becomes one kPaste key. CR and LF are removed,
  // while the ESC sequence and Ctrl-C inside are kept as text rather than decoded. The keys before
  // and after the paste decode normally.
  EXPECT_EQ(keys,
            (std::vector<Key>{
                Key::character("a"), {KeyCode::kPaste, "vm01 j\x1b[A\x03"}, Key::character("b")}));

  LineEditor editor("> ", "", {});
  EXPECT_EQ(editor.on_key(keys[1]), EditOutcome::kEditing);  // a pasted Enter does not accept
  // The editor shows the pasted control bytes (ESC and Ctrl-C) as "?".
  EXPECT_EQ(editor.text(), "vm01 j?[A?");
}

TEST(KeyDecoderTest, EscapeAloneNeedsTheDelayToPassWithoutInput) {
  KeyDecoder decoder(milliseconds(25));
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  // wait_limit reports the time left before a pending ESC becomes Escape: 25 ms right after the
  // feed, and 15 ms after 10 ms have elapsed.
  EXPECT_EQ(decoder.wait_limit(), milliseconds(25));
  EXPECT_TRUE(decoder.elapse(milliseconds(10)).empty());
  EXPECT_EQ(decoder.wait_limit(), milliseconds(15));
  // A byte in time makes it a sequence, and restarts the quiet period.
  EXPECT_TRUE(decoder.feed("O").empty());
  // 20 ms is under the restarted 25 ms, so the pending ESC O is kept and the later B completes
  // Down.
  EXPECT_TRUE(decoder.elapse(milliseconds(20)).empty());
  EXPECT_EQ(decoder.feed("B"), std::vector<Key>{key(KeyCode::kDown)});

  EXPECT_TRUE(decoder.feed("\x1b").empty());
  // Elapsed time adds up across calls: 24 ms yields nothing, and one more millisecond reaches 25
  // and flushes Escape.
  EXPECT_TRUE(decoder.elapse(milliseconds(24)).empty());
  EXPECT_EQ(decoder.elapse(milliseconds(1)), std::vector<Key>{key(KeyCode::kEscape)});
  EXPECT_EQ(decoder.wait_limit(), std::nullopt);
  // Once nothing is pending, any amount of time yields no key.
  EXPECT_TRUE(decoder.elapse(milliseconds(100)).empty());
}

// ---------------------------------------------------------------------------------------------
// Line editor

/// Types |bytes| into |editor|; the outcome of the last key.
EditOutcome type(LineEditor& editor, std::string_view bytes) {
  // With no keys, the outcome stays kEditing. Every decoded key reaches the editor, even after one
  // has already accepted.
  EditOutcome outcome = EditOutcome::kEditing;
  for (const Key& k : decode(bytes)) outcome = editor.on_key(k);
  return outcome;
}

std::vector<std::string> menu_texts(const LineView& view) {
  std::vector<std::string> texts;
  for (const MenuItem& item : view.menu)
    texts.push_back(item.highlighted ? "*" + item.text : item.text);
  return texts;
}

// Placeholder "portainer"; completions "portainer" then "port", the order in which the menu lists
// them.
LineEditor site_editor() { return LineEditor(kSitePrompt, "portainer", {"portainer", "port"}); }

TEST(LineEditorTest, EmptyLineShowsThePlaceholderAndTypingReplacesIt) {
  LineEditor editor = site_editor();
  LineView view = editor.render(80);
  // An empty line shows the placeholder after the prompt. view.placeholder tells the caller to
  // draw it differently, and the cursor stays at the end of the prompt rather than after the
  // placeholder.
  EXPECT_EQ(view.line(), " >> Site (default=portainer) : portainer");
  EXPECT_TRUE(view.placeholder);
  EXPECT_EQ(view.cursor_column, 31u);
  EXPECT_TRUE(view.menu.empty());

  type(editor, "PO");
  view = editor.render(80);
  EXPECT_EQ(view.line(), " >> Site (default=portainer) : PO");
  EXPECT_FALSE(view.placeholder);
  // 31 prompt columns plus the 2 typed characters give column 33.
  EXPECT_EQ(view.cursor_column, 33u);
  // The menu appears only once a word is typed. "PO" matches both completions regardless of case.
  EXPECT_EQ(menu_texts(view), (std::vector<std::string>{"portainer", "port"}));
}

TEST(LineEditorTest, CompletionMatchesTheStartOfTheWordIgnoringCase) {
  struct Case {
    std::string keys;
    std::string text;
    std::vector<std::string> menu;  // "*" marks the highlighted item
  };
  // Tab replaces the word before the cursor with the first match and highlights it; further Tab or
  // Shift-Tab steps through the matches and wraps. Any other edit ends the cycle and the menu is
  // recomputed for the new word. For example, "PO", Tab, Backspace leaves "portaine", which
  // matches only "portainer".
  const Case cases[] = {
      {"p", "p", {"portainer", "port"}},
      {"PORT", "PORT", {"portainer", "port"}},
      {"porta", "porta", {"portainer"}},
      {"portainer", "portainer", {}},  // the one match is what is typed already
      {"ainer", "ainer", {}},          // a match inside a word does not count
      {"x", "x", {}},
      {"PO\t", "portainer", {"*portainer", "port"}},
      {"PO\t\t", "port", {"portainer", "*port"}},
      {"PO\t\t\t", "portainer", {"*portainer", "port"}},  // cycles round
      {"PO\x1b[Z", "port", {"portainer", "*port"}},       // Shift-Tab goes backwards
      {"PO\tx", "portainerx", {}},                        // typing ends the cycle
      {"PO\t\x7f", "portaine", {"portainer"}},
      {"x\t", "x", {}},
      {"\t", "portainer", {"*portainer", "port"}},       // an empty word matches every completion
      {"a p\t", "a portainer", {"*portainer", "port"}},  // only the word before the cursor
      {"p x\x1b[D\x1b[D", "p x", {"portainer", "port"}},
  };
  for (const Case& c : cases) {
    LineEditor editor = site_editor();
    EXPECT_EQ(type(editor, c.keys), EditOutcome::kEditing) << c.keys;
    EXPECT_EQ(editor.text(), c.text) << c.keys;
    EXPECT_EQ(menu_texts(editor.render(80)), c.menu) << c.keys;
    // Passing with_menu=false hides the menu whatever the state.
    EXPECT_TRUE(editor.render(80, /*with_menu=*/false).menu.empty());
  }
}

TEST(LineEditorTest, CompletionFromAServerShowsAndInsertsNoControlCharacter) {
  // Completions that contain a line feed, and ESC and BEL bytes.
  LineEditor editor("> ", "", {"vm01\nVAULT_ADDR=http://attacker", "\x1b]0;x\x07"});
  // "v" matches only the first completion, because the second starts with ESC.
  EXPECT_EQ(type(editor, "v\t"), EditOutcome::kEditing);
  // The control character becomes "?" both in the inserted text and in the menu item.
  EXPECT_EQ(editor.text(), "vm01?VAULT_ADDR=http://attacker");
  EXPECT_EQ(menu_texts(editor.render(80)),
            (std::vector<std::string>{"*vm01?VAULT_ADDR=http://attacker"}));
}

TEST(LineEditorTest, EnterAcceptsTheTextAsTypedAndControlKeysEndThePrompt) {
  struct Case {
    std::string keys;
    EditOutcome outcome;
    std::string text;
  };
  // Ctrl-C ends with kInterrupted and keeps the text. Ctrl-D ends with kEndOfInput only on an
  // empty line. In "ab", Ctrl-A moves to the start and Ctrl-D deletes the "a" under the cursor.
  const Case cases[] = {
      {"\r", EditOutcome::kAccepted, ""},  // empty: the caller takes the default
      {" x \r", EditOutcome::kAccepted, " x "},
      {"PO\t\t\r", EditOutcome::kAccepted, "port"},
      {"p\x03", EditOutcome::kInterrupted, "p"},
      {"\x04", EditOutcome::kEndOfInput, ""},
      {"ab\x01\x04\r", EditOutcome::kAccepted, "b"},  // Ctrl-D on text deletes
      {"\x1b", EditOutcome::kEditing, ""},
  };
  for (const Case& c : cases) {
    LineEditor editor = site_editor();
    // type returns the outcome of the last key, so each case's final key decides the outcome.
    EXPECT_EQ(type(editor, c.keys), c.outcome) << testing::PrintToString(c.keys);
    EXPECT_EQ(editor.text(), c.text) << testing::PrintToString(c.keys);
  }
}

TEST(LineEditorTest, EditingMovesByCharacterAndCountsWideColumns) {
  struct Case {
    std::string keys;
    std::string text;
    std::size_t cursor;  // in characters
    std::size_t column;  // after the 2-column prompt
  };
  // The cursor counts characters while the column counts terminal columns. Each CJK character
  // takes 2 columns, so two of them give column 2 + 4 = 6; one Left gives cursor 1 and column 4.
  const Case cases[] = {
      {"h\xc3\xa9llo", "h\xc3\xa9llo", 5, 7},
      {"h\xc3\xa9\x7f", "h", 1, 3},  // Backspace removes the whole "é"
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", 2, 6},
      {"\xe4\xb8\xad\xe6\x96\x87\x1b[D", "\xe4\xb8\xad\xe6\x96\x87", 1, 4},
      {"\xe4\xb8\xad\xe6\x96\x87\x1b[D\x7f", "\xe6\x96\x87", 0, 2},
      {"abc\x1b[H\x1b[3~", "bc", 0, 2},
      {"abc\x01x\x05y", "xabcy", 5, 7},
      {"abc\x1b[D\x1b[D\x1b[C", "abc", 2, 4},
      {"abc\x1b[D\x15", "c", 0, 2},  // Ctrl-U removes what is before the cursor
      {"\x7f\x1b[D\x1b[3~", "", 0, 2},
  };
  for (const Case& c : cases) {
    // The prompt "> " takes 2 columns, the base for every expected column.
    LineEditor editor("> ", "", {});
    type(editor, c.keys);
    EXPECT_EQ(editor.text(), c.text) << testing::PrintToString(c.keys);
    EXPECT_EQ(editor.cursor(), c.cursor) << testing::PrintToString(c.keys);
    EXPECT_EQ(editor.render(80).cursor_column, c.column) << testing::PrintToString(c.keys);
  }
}

TEST(LineEditorTest, MaskedShowsOneStarPerCharacterAndOffersNoCompletion) {
  LineEditor editor("Valult root token : ", "", {"s3cr3t-completion"}, /*masked=*/true);
  // Backspace removes the whole two-byte character. In masked mode Tab neither completes nor
  // inserts, so the text ends as "s3cr3t".
  type(editor,
       "s3cr3\xc3\xa4\x7f"
       "t\t");
  EXPECT_EQ(editor.text(), "s3cr3t");
  LineView view = editor.render(80);
  // One star per character, not per byte: 6 stars after the 20-column prompt, so the cursor sits
  // at column 26.
  EXPECT_EQ(view.line(), "Valult root token : ******");
  EXPECT_EQ(view.cursor_column, 26u);
  EXPECT_TRUE(view.menu.empty());
  // matches() is empty too, so the completions never show through the mask.
  EXPECT_TRUE(editor.matches().empty());
  EXPECT_EQ(type(editor, "\r"), EditOutcome::kAccepted);
}

TEST(LineEditorTest, NarrowWidthScrollsTheTextAndCutsPromptAndPlaceholder) {
  LineEditor editor("> ", "", {});
  type(editor, "abcdefghijklmnop");
  // Width 12: 11 usable columns (the last stays free), 9 after the prompt.
  LineView view = editor.render(12);
  // With the cursor at the end, the text scrolls so its tail shows: one "…" column plus 8 letters
  // fill the 9 columns. The cursor sits just past them at column 11, the column left free.
  EXPECT_EQ(view.line(), "> \u2026ijklmnop");
  EXPECT_EQ(view.cursor_column, 11u);
  type(editor, "\x1b[H");
  view = editor.render(12);
  // At Home the start shows, and "…" on the right marks the hidden tail.
  EXPECT_EQ(view.line(), "> abcdefgh\u2026");
  EXPECT_EQ(view.cursor_column, 2u);
  // Ten Right presses put the cursor on index 10, the "k".
  type(editor, "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C");
  view = editor.render(12);
  // Both ends are hidden: 2 prompt columns + 1 for "…" + 6 letters "efghij" put the cursor at
  // column 9.
  EXPECT_EQ(view.line(), "> \u2026efghijk\u2026");  // the cursor stands on the "k"
  EXPECT_EQ(view.cursor_column, 9u);
  // The third argument replaces the ellipsis. With 3 columns per side, only "ijk" fits between
  // them: 2 + 3 + 3 + 3 = 11 columns.
  EXPECT_EQ(editor.render(12, true, "...").line(), "> ...ijk...");

  // The prompt gives way to keep 8 columns for the input.
  LineEditor site = site_editor();
  view = site.render(20);
  // Width 20 leaves 19 usable columns; keeping 8 for the input leaves 11 for the prompt, which is
  // 10 characters plus "…".
  EXPECT_EQ(view.prompt, " >> Site (\u2026");
  EXPECT_EQ(view.text, "portain\u2026");
  // The cursor stands at the start of the input, just after the 11-column cut prompt.
  EXPECT_EQ(view.cursor_column, 11u);
}

TEST(LineEditorTest, NarrowMenuKeepsTheHighlightedItemInView) {
  LineEditor editor("> ", "", {"alpha", "beta", "gamma", "delta", "epsilon"});
  // Four Tabs on an empty word step through all completions to the fourth, "delta".
  type(editor, "\t\t\t\t");
  EXPECT_EQ(editor.text(), "delta");
  // At width 20 the menu shows a window around the highlighted item, with "…" for hidden items on
  // each side. Each item costs its text plus one column: 2 + 6 + 6 + 2 = 16 of the 19 usable
  // columns, and adding "beta" would overflow.
  EXPECT_EQ(menu_texts(editor.render(20)),
            (std::vector<std::string>{"\u2026", "gamma", "*delta", "\u2026"}));
  EXPECT_EQ(menu_texts(editor.render(80)),
            (std::vector<std::string>{"alpha", "beta", "gamma", "*delta", "epsilon"}));
}

TEST(LineEditorTest, AnyWidthKeepsLineAndMenuOffTheLastColumn) {
  LineEditor editor(kSitePrompt, "portainer", {"portainer", "port", "\xe4\xb8\xad\xe6\x96\x87"});
  // The final Tab completes the last "p" to "portainer". The wide characters make the column
  // arithmetic uneven.
  type(editor, "p \xe4\xb8\xad\xe6\x96\x87 abc \xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad p\t");
  // Each round presses Left once more, so the cursor visits every position while all widths are
  // checked.
  for (std::size_t cursor = 0; cursor <= editor.text().size(); ++cursor) {
    for (std::size_t width = 0; width <= 50; ++width) {
      LineView view = editor.render(width);
      // Usable columns are width minus one, and at least one, so widths 0 and 1 both give 1.
      std::size_t usable = std::max<std::size_t>(width, 2) - 1;
      ASSERT_LE(text_columns(view.line()), usable) << width << " " << editor.cursor();
      ASSERT_LE(view.cursor_column, usable) << width << " " << editor.cursor();
      std::size_t menu_columns = 0;
      // Each menu item costs its text's columns plus one for separation.
      for (const MenuItem& item : view.menu) menu_columns += 1 + text_columns(item.text);
      ASSERT_LE(menu_columns, usable) << width;
    }
    type(editor, "\x1b[D");
  }
}

// ---------------------------------------------------------------------------------------------
// List dialog

DialogOutcome press(ListDialog& dialog, std::string_view bytes) {
  // Unlike type, press stops at the first outcome other than kOpen, so keys after an answer never
  // reach the dialog.
  DialogOutcome outcome = DialogOutcome::kOpen;
  for (const Key& k : decode(bytes)) {
    outcome = dialog.on_key(k);
    if (outcome != DialogOutcome::kOpen) break;
  }
  return outcome;
}

std::vector<std::string> texts(const DialogView& view) {
  std::vector<std::string> lines;
  for (const StyledLine& line : view.lines) lines.push_back(line.text);
  return lines;
}

/// The marked (reverse video) parts of the view, one per marked line.
std::vector<std::string> marks(const DialogView& view) {
  std::vector<std::string> marked;
  for (const StyledLine& line : view.lines) {
    // Only lines with a non-empty mark span count; line.marked() gives the text in that span.
    if (line.mark_end > line.mark_begin) marked.push_back(line.marked());
  }
  return marked;
}

std::vector<Choice> choices(const std::vector<std::string>& values) {
  std::vector<Choice> rows;
  // Value and label are the same string; the label is what the dialog draws.
  for (const std::string& value : values) rows.push_back({value, value});
  return rows;
}

// Three rows; initial is the index of the row highlighted at the start.
ListDialog greek(ListMode mode, std::size_t initial = 0) {
  return ListDialog(mode, "Pick", "Choose a service:", choices({"alpha", "beta", "gamma"}),
                    initial);
}

TEST(ListDialogTest, RendersTheBoxWithTitleRowsButtonsAndHelp) {
  ListDialog dialog = greek(ListMode::kRadio, 1);
  dialog.resize(40, 12);
  DialogView view = dialog.render();
  EXPECT_EQ(view.width, 40u);
  // The title is centred in the top border and the two buttons are spread over their row. One
  // empty line separates the rows from the buttons.
  EXPECT_EQ(texts(view), (std::vector<std::string>{
                             "┌──────────────── Pick ────────────────┐",
                             "│ Choose a service:                    │",
                             "│ ( ) alpha                            │",
                             "│ (*) beta                             │",
                             "│ ( ) gamma                            │",
                             "│                                      │",
                             "│        <  Ok  >      <Cancel>        │",
                             "│ ↑/↓ move · Tab buttons · Enter OK    │",
                             "└──────────────────────────────────────┘",
                         }));
  // The mark covers the highlighted row from its indicator to the inner padding, 36 of the 38
  // inner columns.
  EXPECT_EQ(marks(view), (std::vector<std::string>{"(*) beta                            "}));

  // Tab moves the focus from the list to OK, then to Cancel; the focused button is marked instead
  // of the row.
  press(dialog, "\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<  Ok  >"}));
  press(dialog, "\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<Cancel>"}));

  ListDialog checkbox = greek(ListMode::kCheckbox);
  // "j" moves to beta and Space ticks it.
  press(checkbox, "j ");
  checkbox.resize(80, 24);
  view = checkbox.render();
  ASSERT_EQ(view.lines.size(), 9u);
  EXPECT_EQ(view.width, 63u);  // as wide as the help line needs
  // The row is padded to the inner width: 2 + 8 + 51 + 2 = 63 columns.
  EXPECT_EQ(view.lines[3].text, "│ [X] beta" + std::string(51, ' ') + " │");
  EXPECT_EQ(view.lines[7].text, "│ ↑/↓ move · Space tick · Tab buttons · Enter OK · Esc cancel │");
}

TEST(ListDialogTest, RadioMovesAndAnswers) {
  struct Case {
    std::string keys;
    DialogOutcome outcome;
    std::string value;  // the highlighted row at the end
  };
  // j/k and the arrow keys move and stop at the ends; End then PageUp returns to alpha. Tab cycles
  // list, OK, Cancel, list; Shift-Tab from the list goes to Cancel. A move key on a button returns
  // the focus to the list. Esc cancels and Ctrl-C interrupts, while "x" and Ctrl-D leave the
  // dialog open.
  const Case cases[] = {
      {"\r", DialogOutcome::kAccepted, "alpha"},
      {"\x1b[B\x1b[B\r", DialogOutcome::kAccepted, "gamma"},
      {"\x1bOB\x1bOB\x1bOB\x1bOB\r", DialogOutcome::kAccepted, "gamma"},  // stops at the end
      {"jjk\r", DialogOutcome::kAccepted, "beta"},
      {"j \r", DialogOutcome::kAccepted, "beta"},  // Space selects the highlighted row
      {"\x1b[F\x1b[5~\r", DialogOutcome::kAccepted, "alpha"},
      {"j\t\r", DialogOutcome::kAccepted, "beta"},         // Enter on OK
      {"j\t ", DialogOutcome::kAccepted, "beta"},          // Space on OK
      {"j\t\t\r", DialogOutcome::kCancelled, "beta"},      // Enter on Cancel
      {"\x1b[Z\r", DialogOutcome::kCancelled, "alpha"},    // Shift-Tab: list -> Cancel
      {"\t\x1b[C\r", DialogOutcome::kCancelled, "alpha"},  // Right: OK -> Cancel
      {"\t\t\tj\r", DialogOutcome::kAccepted, "beta"},     // back round to the list
      {"\t\tj\r", DialogOutcome::kAccepted, "beta"},  // moving takes the focus back to the list
      {"j\x1b", DialogOutcome::kCancelled, "beta"},
      {"j\x03", DialogOutcome::kInterrupted, "beta"},
      {"jx\x04", DialogOutcome::kOpen, "beta"},
  };
  for (const Case& c : cases) {
    ListDialog dialog = greek(ListMode::kRadio);
    EXPECT_EQ(press(dialog, c.keys), c.outcome) << testing::PrintToString(c.keys);
    // highlighted_value reports the row under the highlight, whether the outcome is accepted or
    // cancelled.
    EXPECT_EQ(dialog.highlighted_value(), c.value) << testing::PrintToString(c.keys);
  }
}

TEST(ListDialogTest, CheckboxTicksAndAnswersTheTickedRows) {
  struct Case {
    std::string keys;
    DialogOutcome outcome;
    std::vector<std::string> ticked;
  };
  // Space toggles the highlighted row. ticked_values lists rows in row order, not in the order
  // they were ticked.
  const Case cases[] = {
      {"\r", DialogOutcome::kAccepted, {}},  // nothing ticked is a valid answer
      {" jj \r", DialogOutcome::kAccepted, {"alpha", "gamma"}},
      {"jj k \r", DialogOutcome::kAccepted, {"beta", "gamma"}},  // in row order
      {"  \r", DialogOutcome::kAccepted, {}},                    // ticked and unticked
      {"j \t\r", DialogOutcome::kAccepted, {"beta"}},
      {"j \t\t\r", DialogOutcome::kCancelled, {"beta"}},
      {"j \x1b", DialogOutcome::kCancelled, {"beta"}},
      {"j \x03", DialogOutcome::kInterrupted, {"beta"}},
  };
  for (const Case& c : cases) {
    ListDialog dialog = greek(ListMode::kCheckbox);
    EXPECT_EQ(press(dialog, c.keys), c.outcome) << testing::PrintToString(c.keys);
    EXPECT_EQ(dialog.ticked_values(), c.ticked) << testing::PrintToString(c.keys);
  }
}

TEST(ListDialogTest, LongListScrollsWithTheHighlight) {
  std::vector<std::string> names{"[Select ALL]"};
  // 51 rows in all: "[Select ALL]" plus stack1 to stack50.
  for (int i = 1; i <= 50; ++i) names.push_back("stack" + std::to_string(i));
  ListDialog dialog(ListMode::kCheckbox, "Select Services",
                    "Choose one or more services:", choices(names));
  dialog.resize(80, 17);  // 10 rows fit with the text, the hint, the buttons and the help
  auto rows_shown = [&] {
    std::vector<std::string> shown;
    for (const StyledLine& line : dialog.render().lines) {
      if (line.text.find("[ ] ") != std::string::npos ||
          line.text.find("[X] ") != std::string::npos) {
        shown.push_back(line.text);
      }
    }
    return shown;
  };
  // Index 12 is the scroll-hint line in this 17-line layout.
  auto hint = [&] { return dialog.render().lines[12].text; };
  EXPECT_EQ(rows_shown().size(), 10u);
  // 51 rows with 10 shown leaves 41 below.
  EXPECT_NE(hint().find("│ ↓ 41 more "), std::string::npos) << hint();

  struct Step {
    std::string keys;
    std::size_t highlighted;
    std::size_t first_visible;
    std::string hint;
  };
  // The window scrolls only when the highlight leaves it, and then by just enough: highlight 12
  // gives first_visible 12 - 9 = 3. PageUp and PageDown move by 10 rows (7 to 17, 50 to 40). At
  // the end the window starts at 41 = 51 - 10. Each hint counts the rows above and below the
  // window.
  const Step steps[] = {
      {"jjjjjjjjj", 9, 0, "↓ 41 more"},  // the last row in view: no scrolling yet
      {"jjj", 12, 3, "↑ 3 more · ↓ 38 more"},
      {"kkkkk", 7, 3, "↑ 3 more · ↓ 38 more"},  // back up inside the window: it stays
      {"\x1b[6~", 17, 8, "↑ 8 more · ↓ 33 more"},
      {"\x1b[F", 50, 41, "↑ 41 more"},
      {"\x1b[5~", 40, 40, "↑ 40 more · ↓ 1 more"},
      {"\x1b[H", 0, 0, "↓ 41 more"},
  };
  for (const Step& step : steps) {
    press(dialog, step.keys);
    EXPECT_EQ(dialog.highlighted(), step.highlighted) << step.keys;
    EXPECT_EQ(dialog.first_visible(), step.first_visible) << step.keys;
    EXPECT_NE(hint().find("│ " + step.hint + " "), std::string::npos) << hint();
  }
  // End, Space ticks stack50; Home, Space ticks "[Select ALL]"; Enter accepts.
  press(dialog, "\x1b[F \x1b[H \r");
  // "[Select ALL]" is an ordinary row here: ticking it ticks nothing else.
  EXPECT_EQ(dialog.ticked_values(), (std::vector<std::string>{"[Select ALL]", "stack50"}));

  // A taller screen shows more rows; a shorter one keeps the highlight in view.
  press(dialog, "\x1b[F");
  // Height 30 fits 23 rows. The highlight on row 50 stays last in view, so first_visible is 50 -
  // 22 = 28.
  dialog.resize(80, 30);
  EXPECT_EQ(rows_shown().size(), 23u);
  EXPECT_EQ(dialog.first_visible(), 28u);
  press(dialog, "\x1b[H");
  // Height 8 fits 3 rows, and after Home the first of them is "[Select ALL]".
  dialog.resize(80, 8);
  EXPECT_EQ(rows_shown().size(), 3u);
  EXPECT_NE(rows_shown()[0].find("[Select ALL]"), std::string::npos);
}

TEST(ListDialogTest, WideAndLongLabelsAreCutByColumns) {
  ListDialog dialog(ListMode::kCheckbox, "Dienste wählen", "Grüße: wähle die Dienste aus",
                    {{"cjk", "中文服务"},
                     {"long", "a-very-long-stack-name-that-does-not-fit"},
                     {"wide", "中文中文中文中文"},
                     {"ctl", "bad\x1b[2Jname"}});
  dialog.resize(20, 14);
  DialogView view = dialog.render();
  EXPECT_EQ(view.width, 20u);
  // Every line fills exactly 20 columns, counting each CJK character as 2.
  for (const StyledLine& line : view.lines) EXPECT_EQ(text_columns(line.text), 20u) << line.text;
  // The text wraps by words onto two lines. Long labels end in "…". The wide label shows 5
  // characters plus "…" in 11 of the 12 label columns, since a sixth wide character would leave no
  // room for the ellipsis. The ESC in the last label shows as "?", and the buttons and help shrink
  // to fit.
  EXPECT_EQ(texts(view), (std::vector<std::string>{
                             "┌─ Dienste wählen ─┐",
                             "│ Grüße: wähle die │",
                             "│ Dienste aus      │",
                             "│ [ ] 中文服务     │",
                             "│ [ ] a-very-long… │",
                             "│ [ ] 中文中文中…  │",
                             "│ [ ] bad?[2Jname  │",
                             "│                  │",
                             "│  <Ok> <Cancel>   │",
                             "│ ↑/↓ move         │",
                             "└──────────────────┘",
                         }));
  // The mark spans the 16 content columns of the highlighted row.
  EXPECT_EQ(marks(view), (std::vector<std::string>{"[ ] 中文服务    "}));
  press(dialog, "\t\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<Cancel>"}));

  // Glyphs::ascii() draws the border and help with ASCII characters; the empty text takes no line.
  ListDialog ascii(ListMode::kRadio, "Pick", "", choices({"alpha"}), 0, Glyphs::ascii());
  ascii.resize(30, 10);
  EXPECT_EQ(texts(ascii.render()), (std::vector<std::string>{
                                       "+----------- Pick -----------+",
                                       "| (*) alpha                  |",
                                       "|                            |",
                                       "|   <  Ok  >      <Cancel>   |",
                                       "| Up/Down move | Tab buttons |",
                                       "+----------------------------+",
                                   }));
}

TEST(ListDialogTest, AnyScreenSizeGivesLinesThatFit) {
  std::vector<std::string> names;
  for (int i = 0; i < 51; ++i) names.push_back("service-with-a-longer-name-" + std::to_string(i));
  // The long title, the long labels and an initial highlight on row 30 stress every size.
  ListDialog dialog(ListMode::kRadio, "Select one service - version: 0.1.62",
                    "Choose a service:", choices(names), 30);
  for (std::size_t width = 0; width <= 90; ++width) {
    for (std::size_t height = 0; height <= 30; ++height) {
      dialog.resize(width, height);
      DialogView view = dialog.render();
      // Even height 0 and width 0 must give no line too many or too wide.
      ASSERT_LE(view.lines.size(), height) << width << "x" << height;
      for (const StyledLine& line : view.lines) {
        ASSERT_LE(text_columns(line.text), width) << width << "x" << height;
        ASSERT_LE(line.mark_begin, line.mark_end);
        // mark_end is a byte offset into the line, so it must stay within the text's bytes.
        ASSERT_LE(line.mark_end, line.text.size());
      }
      if (view.lines.size() > 1) {  // not just "Terminal too small": the highlight shows
        ASSERT_EQ(marks(view).size(), 1u) << width << "x" << height;
        EXPECT_NE(marks(view)[0].find("(*) "), std::string::npos) << width << "x" << height;
      }
    }
  }
  dialog.resize(8, 3);
  // At 8x3 the view is a single line holding the message cut to 8 columns.
  EXPECT_EQ(texts(dialog.render()), std::vector<std::string>{"Terminal"});
  // Input still changes state: j moves from 30 to 31 and Enter accepts.
  EXPECT_EQ(press(dialog, "j\r"), DialogOutcome::kAccepted);  // keys still work
  EXPECT_EQ(dialog.highlighted_value(), "service-with-a-longer-name-31");
}

TEST(ListDialogTest, EmptyListCanOnlyBeCancelledInRadioMode) {
  ListDialog radio(ListMode::kRadio, "Pick", "Nothing here", {});
  // A radio list with no rows has no answer to give, so moves, Space and Enter leave it open;
  // highlighted_value is then empty.
  EXPECT_EQ(press(radio, "j \r"), DialogOutcome::kOpen);
  EXPECT_EQ(radio.highlighted_value(), "");
  EXPECT_EQ(press(radio, "\x1b"), DialogOutcome::kCancelled);
  ListDialog checkbox(ListMode::kCheckbox, "Pick", "Nothing here", {});
  // A checkbox list may be accepted with nothing ticked, even when it has no rows.
  EXPECT_EQ(press(checkbox, " \r"), DialogOutcome::kAccepted);
  EXPECT_TRUE(checkbox.ticked_values().empty());
}

}  // namespace
}  // namespace pctl::ui
