/*
 * Drives LineEditor with decoded key bytes and checks its text, cursor, outcome and rendered
 * LineView. The cases cover the placeholder, case-insensitive prefix completion with a Tab-cycled
 * menu, replacement of control characters, masking, and horizontal scrolling at narrow widths.
 * type() sends bytes through decode, so a trailing ESC becomes the Escape key, and menu_texts()
 * flattens the menu with "*" before the highlighted item. Each case builds a fresh editor, because
 * a completion cycle carries over from key to key.
 */
#include "ui/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_feed.h"
#include "ui/text_measure.h"

namespace pctl::ui {
namespace {

// The prompt is 31 columns wide, so both the placeholder and typed text start at column 31.
constexpr const char* kSitePrompt = " >> Site (default=portainer) : ";

/// Types |bytes| into |editor|; the outcome of the last key.
EditOutcome type(LineEditor& editor, std::string_view bytes) {
  // Starting at kEditing makes empty input report editing. Every key is fed, even after one that
  // accepts, and only the last outcome is returned.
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

// "portainer" is the placeholder, and the completions keep this order in the menu.
LineEditor site_editor() { return LineEditor(kSitePrompt, "portainer", {"portainer", "port"}); }

TEST(LineEditorTest, EmptyLineShowsThePlaceholderAndTypingReplacesIt) {
  LineEditor editor = site_editor();
  LineView view = editor.render(80);
  EXPECT_EQ(view.line(), " >> Site (default=portainer) : portainer");
  EXPECT_TRUE(view.placeholder);
  // The cursor stands at the start of the placeholder, not after it.
  EXPECT_EQ(view.cursor_column, 31u);
  EXPECT_TRUE(view.menu.empty());

  type(editor, "PO");
  view = editor.render(80);
  EXPECT_EQ(view.line(), " >> Site (default=portainer) : PO");
  EXPECT_FALSE(view.placeholder);
  // Two typed characters move the cursor from 31 to 33, and "PO" matches both completions
  // regardless of case.
  EXPECT_EQ(view.cursor_column, 33u);
  EXPECT_EQ(menu_texts(view), (std::vector<std::string>{"portainer", "port"}));
}

TEST(LineEditorTest, CompletionMatchesTheStartOfTheWordIgnoringCase) {
  struct Case {
    std::string keys;
    std::string text;
    std::vector<std::string> menu;  // "*" marks the highlighted item
  };
  // The first Tab inserts the first match and highlights it, and each further Tab moves on one,
  // wrapping after the last. A word that is already the only match gives an empty menu.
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
    // With with_menu false, the menu stays empty even while there are matches.
    EXPECT_TRUE(editor.render(80, /*with_menu=*/false).menu.empty());
  }
}

TEST(LineEditorTest, CompletionFromAServerShowsAndInsertsNoControlCharacter) {
  // Each newline or escape character in a completion becomes "?" both in the inserted text and in
  // the menu. The second completion does not start with "v", so it is not offered.
  LineEditor editor("> ", "", {"vm01\nVAULT_ADDR=http://attacker", "\x1b]0;x\x07"});
  EXPECT_EQ(type(editor, "v\t"), EditOutcome::kEditing);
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
  // Ctrl-D on an empty line ends input, but after Ctrl-A it deletes the character under the
  // cursor. A lone Escape changes nothing.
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
    EXPECT_EQ(type(editor, c.keys), c.outcome) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(editor.text(), c.text) << ::testing::PrintToString(c.keys);
  }
}

TEST(LineEditorTest, EditingMovesByCharacterAndCountsWideColumns) {
  struct Case {
    std::string keys;
    std::string text;
    std::size_t cursor;  // in characters
    std::size_t column;  // after the 2-column prompt
  };
  // column is 2 plus the columns before the cursor. In the fourth case the cursor is after one of
  // two three-byte characters, at column 4, so each of them takes two columns.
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
    LineEditor editor("> ", "", {});
    type(editor, c.keys);
    EXPECT_EQ(editor.text(), c.text) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(editor.cursor(), c.cursor) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(editor.render(80).cursor_column, c.column) << ::testing::PrintToString(c.keys);
  }
}

TEST(LineEditorTest, MaskedShowsOneStarPerCharacterAndOffersNoCompletion) {
  // Masked input shows one "*" per character, Tab inserts nothing, and matches() stays empty. The
  // two-byte character typed before Backspace is removed whole.
  LineEditor editor("Valult root token : ", "", {"s3cr3t-completion"}, /*masked=*/true);
  type(editor,
       "s3cr3\xc3\xa4\x7f"
       "t\t");
  EXPECT_EQ(editor.text(), "s3cr3t");
  LineView view = editor.render(80);
  EXPECT_EQ(view.line(), "Valult root token : ******");
  // 20 prompt columns plus 6 stars.
  EXPECT_EQ(view.cursor_column, 26u);
  EXPECT_TRUE(view.menu.empty());
  EXPECT_TRUE(editor.matches().empty());
  EXPECT_EQ(type(editor, "\r"), EditOutcome::kAccepted);
}

TEST(LineEditorTest, NarrowWidthScrollsTheTextAndCutsPromptAndPlaceholder) {
  LineEditor editor("> ", "", {});
  type(editor, "abcdefghijklmnop");
  // Width 12: 11 usable columns (the last stays free), 9 after the prompt.
  LineView view = editor.render(12);
  // With the cursor at the end, the 9 columns after the prompt hold "…" and the last 8 letters, so
  // the cursor is at 2 + 1 + 8 = 11.
  EXPECT_EQ(view.line(), "> \u2026ijklmnop");
  EXPECT_EQ(view.cursor_column, 11u);
  type(editor, "\x1b[H");
  view = editor.render(12);
  // After Home the text shows from its start, and a trailing "…" marks the cut tail.
  EXPECT_EQ(view.line(), "> abcdefgh\u2026");
  EXPECT_EQ(view.cursor_column, 2u);
  type(editor, "\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C");
  view = editor.render(12);
  // Ten Rights put the cursor on index 10, the "k". The window is "…efghijk…", and "k" is at
  // column 2 + 1 + 6 = 9.
  EXPECT_EQ(view.line(), "> \u2026efghijk\u2026");  // the cursor stands on the "k"
  EXPECT_EQ(view.cursor_column, 9u);
  // The third argument replaces "…" as the cut mark, and the longer mark leaves only "ijk"
  // visible.
  EXPECT_EQ(editor.render(12, true, "...").line(), "> ...ijk...");

  // The prompt gives way to keep 8 columns for the input.
  LineEditor site = site_editor();
  // At width 20 there are 19 usable columns. The prompt is cut to 11 columns so the placeholder
  // keeps 8, and the cursor sits right after the prompt.
  view = site.render(20);
  EXPECT_EQ(view.prompt, " >> Site (\u2026");
  EXPECT_EQ(view.text, "portain\u2026");
  EXPECT_EQ(view.cursor_column, 11u);
}

TEST(LineEditorTest, NarrowMenuKeepsTheHighlightedItemInView) {
  LineEditor editor("> ", "", {"alpha", "beta", "gamma", "delta", "epsilon"});
  type(editor, "\t\t\t\t");
  EXPECT_EQ(editor.text(), "delta");
  // Each menu item costs one separating column plus its text. "…", "gamma", "delta", "…" take 16
  // of the 19 columns, and adding "beta" would need 21, so the ends are cut around the highlighted
  // item.
  EXPECT_EQ(menu_texts(editor.render(20)),
            (std::vector<std::string>{"\u2026", "gamma", "*delta", "\u2026"}));
  EXPECT_EQ(menu_texts(editor.render(80)),
            (std::vector<std::string>{"alpha", "beta", "gamma", "*delta", "epsilon"}));
}

TEST(LineEditorTest, AnyWidthKeepsLineAndMenuOffTheLastColumn) {
  LineEditor editor(kSitePrompt, "portainer", {"portainer", "port", "\xe4\xb8\xad\xe6\x96\x87"});
  type(editor, "p \xe4\xb8\xad\xe6\x96\x87 abc \xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad p\t");
  // The loop runs once per byte plus once, which is at least one pass for every character position
  // of the cursor.
  for (std::size_t cursor = 0; cursor <= editor.text().size(); ++cursor) {
    for (std::size_t width = 0; width <= 50; ++width) {
      LineView view = editor.render(width);
      // Widths 0 and 1 still count one usable column.
      std::size_t usable = std::max<std::size_t>(width, 2) - 1;
      ASSERT_LE(text_columns(view.line()), usable) << width << " " << editor.cursor();
      ASSERT_LE(view.cursor_column, usable) << width << " " << editor.cursor();
      std::size_t menu_columns = 0;
      // Each menu item is counted with its one separating column, as the editor lays the menu out.
      for (const MenuItem& item : view.menu) menu_columns += 1 + text_columns(item.text);
      ASSERT_LE(menu_columns, usable) << width;
    }
    type(editor, "\x1b[D");
  }
}

}  // namespace
}  // namespace pctl::ui
