/*
 * Drives ListDialog with decoded keys and checks its outcomes, its highlighted and ticked values,
 * and the rendered DialogView. The view is a box with title, message, rows, a scroll hint, Ok and
 * Cancel buttons and a help line. Reverse-video marks follow the focus. The cases also cover long
 * lists scrolling with the highlight, wide text cut by columns, and views that fit every screen
 * size. Tab and Shift-Tab move the focus between the list and the two buttons.
 */
#include "ui/list_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_feed.h"
#include "ui/text_measure.h"

namespace pctl::ui {
namespace {

// Stops at the first key whose outcome is not kOpen, so any bytes after a closing key are never
// fed to the dialog.
DialogOutcome press(ListDialog& dialog, std::string_view bytes) {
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
    // A span only counts when it is non-empty, so lines without a mark are skipped.
    if (line.mark_end > line.mark_begin) marked.push_back(line.marked());
  }
  return marked;
}

std::vector<Choice> choices(const std::vector<std::string>& values) {
  std::vector<Choice> rows;
  // Value and label are the same string, so the values read back are the labels shown.
  for (const std::string& value : values) rows.push_back({value, value});
  return rows;
}

// initial is the row highlighted when the dialog opens.
ListDialog greek(ListMode mode, std::size_t initial = 0) {
  return ListDialog(mode, "Pick", "Choose a service:", choices({"alpha", "beta", "gamma"}),
                    initial);
}

TEST(ListDialogTest, RendersTheBoxWithTitleRowsButtonsAndHelp) {
  ListDialog dialog = greek(ListMode::kRadio, 1);
  // resize gives the screen in columns and rows, and render fits the box into them.
  dialog.resize(40, 12);
  DialogView view = dialog.render();
  // The box is as wide as its help line needs, capped at the screen. At 40 columns the help keeps
  // only the items that fit.
  EXPECT_EQ(view.width, 40u);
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
  // The highlighted row's mark spans 36 columns, which is the width of 40 minus two borders and
  // two padding spaces.
  EXPECT_EQ(marks(view), (std::vector<std::string>{"(*) beta                            "}));

  // Tab moves the focus to Ok and then to Cancel. The mark follows the focus, and the list row
  // loses its mark.
  press(dialog, "\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<  Ok  >"}));
  press(dialog, "\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<Cancel>"}));

  ListDialog checkbox = greek(ListMode::kCheckbox);
  press(checkbox, "j ");
  checkbox.resize(80, 24);
  view = checkbox.render();
  ASSERT_EQ(view.lines.size(), 9u);
  // At 80 columns the full checkbox help line sets the width to 63.
  EXPECT_EQ(view.width, 63u);  // as wide as the help line needs
  // The row fills 63 - 4 = 59 columns: "[X] beta" takes 8 and 51 spaces pad the rest.
  EXPECT_EQ(view.lines[3].text, "│ [X] beta" + std::string(51, ' ') + " │");
  EXPECT_EQ(view.lines[7].text, "│ ↑/↓ move · Space tick · Tab buttons · Enter OK · Esc cancel │");
}

TEST(ListDialogTest, RadioMovesAndAnswers) {
  struct Case {
    std::string keys;
    DialogOutcome outcome;
    std::string value;  // the highlighted row at the end
  };
  // Down or j and Up or k move the highlight and stop at the ends, and Enter on the list or on Ok
  // accepts. Shift-Tab from the list and Right from Ok both reach Cancel, and a third Tab returns
  // to the list. A moving key pressed on a button takes the focus back to the list. Esc cancels,
  // Ctrl-C interrupts, and "x" and Ctrl-D leave the dialog open.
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
    EXPECT_EQ(press(dialog, c.keys), c.outcome) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(dialog.highlighted_value(), c.value) << ::testing::PrintToString(c.keys);
  }
}

TEST(ListDialogTest, CheckboxTicksAndAnswersTheTickedRows) {
  struct Case {
    std::string keys;
    DialogOutcome outcome;
    std::vector<std::string> ticked;
  };
  // Space toggles the highlighted row, and ticked_values lists rows in row order whatever order
  // they were ticked in.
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
    EXPECT_EQ(press(dialog, c.keys), c.outcome) << ::testing::PrintToString(c.keys);
    EXPECT_EQ(dialog.ticked_values(), c.ticked) << ::testing::PrintToString(c.keys);
  }
}

TEST(ListDialogTest, LongListScrollsWithTheHighlight) {
  // 51 rows: the "[Select ALL]" row, then stack1 to stack50.
  std::vector<std::string> names{"[Select ALL]"};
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
  auto hint = [&] { return dialog.render().lines[12].text; };
  EXPECT_EQ(rows_shown().size(), 10u);
  // 51 rows minus 10 shown leaves 41 below.
  EXPECT_NE(hint().find("│ ↓ 41 more "), std::string::npos) << hint();

  struct Step {
    std::string keys;
    std::size_t highlighted;
    std::size_t first_visible;
    std::string hint;
  };
  // The window only scrolls when the highlight leaves it, and then keeps it on the bottom row. Row
  // 12 gives first_visible 12 - 9 = 3 and 51 - 13 = 38 rows below. PageDown moves by ten rows,
  // from 7 to 17, which gives first 8. End leaves 41 rows above. PageUp from 50 lands on 40 at the
  // top of the window, with one row below.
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
  // "[Select ALL]" is ticked and reported like any other row, next to stack50.
  press(dialog, "\x1b[F \x1b[H \r");
  EXPECT_EQ(dialog.ticked_values(), (std::vector<std::string>{"[Select ALL]", "stack50"}));

  // A taller screen shows more rows; a shorter one keeps the highlight in view.
  press(dialog, "\x1b[F");
  // Height 30 leaves room for 23 rows. The highlight on row 50 stays on the bottom row: 50 - 22 =
  // 28.
  dialog.resize(80, 30);
  EXPECT_EQ(rows_shown().size(), 23u);
  EXPECT_EQ(dialog.first_visible(), 28u);
  press(dialog, "\x1b[H");
  // Height 8 leaves only 3 rows, and after Home the window starts at row 0.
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
  // Width 20 leaves 16 inner columns, and "[ ] " leaves 12 of them for a label. Labels are cut by
  // columns with "…", so "中文中文中…" takes 11 columns and a space fills the last one. The message
  // wraps at words, the control character shows as "?", and the help keeps only "↑/↓ move".
  dialog.resize(20, 14);
  DialogView view = dialog.render();
  EXPECT_EQ(view.width, 20u);
  for (const StyledLine& line : view.lines) EXPECT_EQ(text_columns(line.text), 20u) << line.text;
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
  // The mark covers all 16 inner columns: "[ ] " takes 4, the label 8, and padding the last 4.
  EXPECT_EQ(marks(view), (std::vector<std::string>{"[ ] 中文服务    "}));
  press(dialog, "\t\t");
  EXPECT_EQ(marks(dialog.render()), (std::vector<std::string>{"<Cancel>"}));

  // The ascii glyphs draw the box with "+", "-" and "|" and spell the arrows "Up/Down". An empty
  // message adds no line.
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
  ListDialog dialog(ListMode::kRadio, "Select one service - version: 0.1.62",
                    "Choose a service:", choices(names), 30);
  for (std::size_t width = 0; width <= 90; ++width) {
    for (std::size_t height = 0; height <= 30; ++height) {
      dialog.resize(width, height);
      DialogView view = dialog.render();
      ASSERT_LE(view.lines.size(), height) << width << "x" << height;
      for (const StyledLine& line : view.lines) {
        ASSERT_LE(text_columns(line.text), width) << width << "x" << height;
        ASSERT_LE(line.mark_begin, line.mark_end);
        ASSERT_LE(line.mark_end, line.text.size());
      }
      // A single line is the too-small notice, which carries no mark. Every larger view shows
      // exactly one mark, on the highlighted radio row.
      if (view.lines.size() > 1) {  // not just "Terminal too small": the highlight shows
        ASSERT_EQ(marks(view).size(), 1u) << width << "x" << height;
        EXPECT_NE(marks(view)[0].find("(*) "), std::string::npos) << width << "x" << height;
      }
    }
  }
  dialog.resize(8, 3);
  // At 8 columns the notice keeps only its first word.
  EXPECT_EQ(texts(dialog.render()), std::vector<std::string>{"Terminal"});
  // Keys are still handled while only the notice shows: j moves the highlight from row 30 to row
  // 31.
  EXPECT_EQ(press(dialog, "j\r"), DialogOutcome::kAccepted);  // keys still work
  EXPECT_EQ(dialog.highlighted_value(), "service-with-a-longer-name-31");
}

TEST(ListDialogTest, EmptyListCanOnlyBeCancelledInRadioMode) {
  // With no rows, Enter and Space leave a radio dialog open with an empty highlighted value, so
  // only Esc closes it. A checkbox dialog accepts with nothing ticked.
  ListDialog radio(ListMode::kRadio, "Pick", "Nothing here", {});
  EXPECT_EQ(press(radio, "j \r"), DialogOutcome::kOpen);
  EXPECT_EQ(radio.highlighted_value(), "");
  EXPECT_EQ(press(radio, "\x1b"), DialogOutcome::kCancelled);
  ListDialog checkbox(ListMode::kCheckbox, "Pick", "Nothing here", {});
  EXPECT_EQ(press(checkbox, " \r"), DialogOutcome::kAccepted);
  EXPECT_TRUE(checkbox.ticked_values().empty());
}

}  // namespace
}  // namespace pctl::ui
