/*
 * Runs a radio or checkbox list dialog as a key-driven state machine that never touches the
 * terminal itself. on_key() and move_to() change the highlight, ticks and focus, and each change
 * that can scroll calls keep_highlight_in_view(). Both scrolling and render() go through layout().
 * layout() recomputes the box width, the wrapped text and how many rows fit from the screen size
 * that resize() stores, so the visible window and the drawn lines agree. render() stacks the top
 * border, text, rows, optional hint, spacer, buttons, optional help and bottom border in that
 * order, and boxed() builds each line inside the border.
 */
#include "ui/list_dialog.h"

#include <algorithm>

#include "ui/text_measure.h"
#include "util/text.h"

namespace pctl::ui {
namespace {

// Below either minimum, layout() reports too_small and render() draws only a cut message. At the
// minimum width the inner area is 8 columns.
constexpr std::size_t kMinimumWidth = 12;
constexpr std::size_t kMinimumHeight = 4;
// Wrapped text beyond this many lines is cut, and its last line ends in the ellipsis.
constexpr std::size_t kMaximumTextLines = 3;
// The buttons are measured with size(), which counts bytes; that equals columns only because they
// are ASCII. buttons_line() falls back to kShortOk when even a one-column gap does not fit.
constexpr std::string_view kOk = "<  Ok  >";
constexpr std::string_view kShortOk = "<Ok>";
constexpr std::string_view kCancel = "<Cancel>";
constexpr std::size_t kButtonGap = 6;

// Repeats a whole string rather than a char because the Unicode border glyphs take several bytes
// each.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

/// |text| broken at blanks into lines of at most |width| columns, at most |max_lines| of them;
/// a word too long for a line, or text beyond the last line, is cut with |ellipsis|.
std::vector<std::string> wrap(const std::string& text, std::size_t width, std::size_t max_lines,
                              const std::string& ellipsis) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // Splits on single blanks. Runs of blanks give empty pieces, which are skipped, so "a  b" yields
  // two words.
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : words) {
    // Greedy fill: a word joins the current line if the joined line still fits; otherwise the line
    // is closed and the word starts the next one.
    std::string candidate = line.empty() ? word : line + " " + word;
    if (text_columns(candidate) <= width) {
      line = candidate;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    // A word wider than a whole line is cut with the ellipsis rather than broken across lines.
    line = text_columns(word) <= width ? word : fit_columns(word, width, ellipsis);
  }
  if (!line.empty()) lines.push_back(line);
  // Too many lines: keep the first max_lines and make room for the ellipsis on the last. With
  // width 20 and the three-column "...", the last kept line is cut plainly to 17 columns and "..."
  // is appended, giving at most 20.
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::size_t mark = text_columns(ellipsis);
    lines.back() = fit_columns(lines.back(), width > mark ? width - mark : 0, "") + ellipsis;
  }
  return lines;
}

}  // namespace

const Glyphs& Glyphs::unicode() {
  // Built once on the first call; the entries follow the Glyphs field order, from top_left to
  // separator.
  static const Glyphs glyphs{"\u250c", "\u2510", "\u2514", "\u2518",        "\u2500",  "\u2502",
                             "\u2026", "\u2191", "\u2193", "\u2191/\u2193", " \u00b7 "};
  return glyphs;
}

const Glyphs& Glyphs::ascii() {
  static const Glyphs glyphs{"+", "+", "+", "+", "-", "|", "...", "^", "v", "Up/Down", " | "};
  return glyphs;
}

ListDialog::ListDialog(ListMode mode, std::string title, std::string text, std::vector<Choice> rows,
                       std::size_t initial, const Glyphs& glyphs)
    : mode_(mode),
      title_(printable_text(title)),
      text_(printable_text(text)),
      rows_(std::move(rows)),
      glyphs_(glyphs),
      ticked_(rows_.size(), false),
      highlighted_(initial < rows_.size() ? initial : 0) {
  for (Choice& row : rows_) row.label = printable_text(row.label);
  // Sets the visible window for the default 80x24 screen; resize() recomputes it.
  keep_highlight_in_view();
}

void ListDialog::resize(std::size_t width, std::size_t height) {
  screen_width_ = width;
  screen_height_ = height;
  keep_highlight_in_view();
}

std::string ListDialog::highlighted_value() const {
  return rows_.empty() ? std::string() : rows_[highlighted_].value;
}

std::vector<std::string> ListDialog::ticked_values() const {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (ticked_[i]) values.push_back(rows_[i].value);
  }
  return values;
}

std::vector<std::string> ListDialog::help_items() const {
  std::vector<std::string> items{glyphs_.up_down + " move"};
  // "Space tick" is offered only in checkbox mode, since in radio mode the highlight itself is the
  // choice.
  if (mode_ == ListMode::kCheckbox) items.push_back("Space tick");
  items.insert(items.end(), {"Tab buttons", "Enter OK", "Esc cancel"});
  return items;
}

ListDialog::Layout ListDialog::layout() const {
  Layout layout;
  if (screen_width_ < kMinimumWidth || screen_height_ < kMinimumHeight) {
    layout.too_small = true;
    return layout;
  }
  // The natural width is the widest of these: both buttons with their gap (22 columns), the title
  // with its two padding blanks, the unwrapped text, each label after its four-column mark, and
  // the joined help line. The box adds 4 for the border columns and one blank inside each, then is
  // capped at the screen width, where the text wraps and the rest is cut.
  std::size_t natural = kOk.size() + kButtonGap + kCancel.size();
  natural = std::max(natural, text_columns(title_) + 2);
  natural = std::max(natural, text_columns(text_));
  for (const Choice& row : rows_) natural = std::max(natural, 4 + text_columns(row.label));
  std::vector<std::string> help = help_items();
  std::size_t help_columns = 0;
  for (const std::string& item : help) help_columns += text_columns(item);
  help_columns += (help.size() - 1) * text_columns(glyphs_.separator);
  natural = std::max(natural, help_columns);
  layout.width = std::min(screen_width_, natural + 4);
  layout.inner = layout.width - 4;

  // Lines inside the border: text, rows, [scroll hint], [blank], buttons, [help]. A short
  // screen gives up the blank, then the help, then the text, until three rows show.
  const std::size_t room = screen_height_ - 2;
  const std::size_t count = rows_.size();
  std::vector<std::string> text_lines =
      wrap(text_, layout.inner, kMaximumTextLines, glyphs_.ellipsis);
  layout.text_lines = text_lines;
  layout.spacer = true;
  layout.help = true;
  // Counts the list lines left after the text, the optional hint, the spacer, the one button line
  // and the help. It is signed because the fixed lines can exceed room on a short screen.
  auto rows_left = [&](bool hint) -> std::ptrdiff_t {
    return static_cast<std::ptrdiff_t>(room) -
           static_cast<std::ptrdiff_t>(layout.text_lines.size() + (hint ? 1 : 0) +
                                       (layout.spacer ? 1 : 0) + 1 + (layout.help ? 1 : 0));
  };
  // Everything fits, so there is no hint and no scrolling.
  if (rows_left(false) >= static_cast<std::ptrdiff_t>(count)) {
    layout.list_rows = count;
    return layout;
  }
  layout.hint = true;
  // Trace with height 8, two text lines and ten rows: room is 6 and rows_left(true) is 0. Dropping
  // the spacer gives 1, dropping the help gives 2, and dropping one text line gives 3, which meets
  // wanted, so three rows show with a hint.
  const auto wanted = static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, 3));
  if (rows_left(true) < wanted) layout.spacer = false;
  if (rows_left(true) < wanted) layout.help = false;
  while (rows_left(true) < wanted && !layout.text_lines.empty()) layout.text_lines.pop_back();
  // When not even one row fits, the hint goes too. list_rows is still forced to at least 1, then
  // capped by the row count.
  if (rows_left(true) < 1) layout.hint = false;
  layout.list_rows = static_cast<std::size_t>(std::max<std::ptrdiff_t>(rows_left(layout.hint), 1));
  layout.list_rows = std::min(layout.list_rows, count);
  return layout;
}

void ListDialog::keep_highlight_in_view() {
  // visible is at least 1, so the arithmetic holds with no rows in view. The window scrolls the
  // least it must: with 5 visible and the highlight moving to row 7 from top 0, top becomes 3.
  std::size_t visible = std::max<std::size_t>(layout().list_rows, 1);
  if (highlighted_ < top_) top_ = highlighted_;
  if (highlighted_ >= top_ + visible) top_ = highlighted_ + 1 - visible;
  // A taller screen shows more rows rather than leaving blank ones at the end.
  if (top_ + visible > rows_.size()) top_ = rows_.size() > visible ? rows_.size() - visible : 0;
}

// Every movement returns the focus to the list, even with no rows. The target is clamped, so
// PageUp past the start lands on row 0.
void ListDialog::move_to(std::ptrdiff_t row) {
  focus_ = ListFocus::kList;
  if (rows_.empty()) return;
  // Computed only after the empty check, so size() - 1 cannot wrap.
  auto last = static_cast<std::ptrdiff_t>(rows_.size() - 1);
  highlighted_ = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(row, 0, last));
  keep_highlight_in_view();
}

// Cancel always closes. OK in radio mode with no rows keeps the dialog open, while checkbox mode
// accepts with an empty ticked list.
DialogOutcome ListDialog::press(ListFocus button) {
  if (button == ListFocus::kCancel) return DialogOutcome::kCancelled;
  if (mode_ == ListMode::kRadio && rows_.empty()) return DialogOutcome::kOpen;  // nothing to give
  return DialogOutcome::kAccepted;
}

DialogOutcome ListDialog::on_key(const Key& key) {
  const auto current = static_cast<std::ptrdiff_t>(highlighted_);
  // A page is the number of rows in view on the current screen, at least 1.
  const auto page = static_cast<std::ptrdiff_t>(std::max<std::size_t>(layout().list_rows, 1));
  switch (key.code) {
    case KeyCode::kCtrlC:
      return DialogOutcome::kInterrupted;
    case KeyCode::kEscape:
      return DialogOutcome::kCancelled;
    case KeyCode::kEnter:
      // Enter while the list has the focus counts as OK.
      return press(focus_ == ListFocus::kCancel ? ListFocus::kCancel : ListFocus::kOk);
    case KeyCode::kTab:
      focus_ = focus_ == ListFocus::kList ? ListFocus::kOk
               : focus_ == ListFocus::kOk ? ListFocus::kCancel
                                          : ListFocus::kList;
      break;
    case KeyCode::kShiftTab:
      focus_ = focus_ == ListFocus::kList     ? ListFocus::kCancel
               : focus_ == ListFocus::kCancel ? ListFocus::kOk
                                              : ListFocus::kList;
      break;
    case KeyCode::kLeft:
    case KeyCode::kRight:
      // Left and Right only swap between the two buttons; while the list has the focus they do
      // nothing.
      if (focus_ != ListFocus::kList) {
        focus_ = focus_ == ListFocus::kOk ? ListFocus::kCancel : ListFocus::kOk;
      }
      break;
    case KeyCode::kUp:
      move_to(current - 1);
      break;
    case KeyCode::kDown:
      move_to(current + 1);
      break;
    case KeyCode::kPageUp:
      move_to(current - page);
      break;
    case KeyCode::kPageDown:
      move_to(current + page);
      break;
    case KeyCode::kHome:
      move_to(0);
      break;
    case KeyCode::kEnd:
      move_to(static_cast<std::ptrdiff_t>(rows_.size()) - 1);
      break;
    case KeyCode::kCharacter:
      // k and j go through move_to(), so they also return the focus to the list.
      if (key.is("k")) move_to(current - 1);
      if (key.is("j")) move_to(current + 1);
      if (key.is(" ")) {
        // Space on a focused button presses it. On the list it toggles the tick in checkbox mode
        // and does nothing in radio mode.
        if (focus_ != ListFocus::kList) return press(focus_);
        if (mode_ == ListMode::kCheckbox && !rows_.empty()) {
          ticked_[highlighted_] = !ticked_[highlighted_];
        }
      }
      break;
    default:
      break;
  }
  return DialogOutcome::kOpen;
}

// Builds vertical, blank, the content cut with the ellipsis and padded to inner columns, blank,
// vertical. The mark range is in bytes and spans the whole padded content when mark is set;
// otherwise begin equals end.
StyledLine ListDialog::boxed(const Layout& layout, const std::string& content, bool mark) const {
  StyledLine line;
  line.text = glyphs_.vertical + " ";
  line.mark_begin = line.text.size();
  line.text += pad_columns(fit_columns(content, layout.inner, glyphs_.ellipsis), layout.inner);
  line.mark_end = mark ? line.text.size() : line.mark_begin;
  line.text += " " + glyphs_.vertical;
  return line;
}

StyledLine ListDialog::border_line(const Layout& layout, bool top) const {
  // span is the number of columns between the corners. A title needs a span of at least 5 and is
  // cut to span - 4, then framed by two blanks, which leaves at least one horizontal glyph on each
  // side. With span 20 and the title "Pick", " Pick " takes 6 columns and 7 horizontals go on each
  // side; an odd remainder goes after.
  std::size_t span = layout.width - 2;
  if (!top) {
    return {glyphs_.bottom_left + repeat(glyphs_.horizontal, span) + glyphs_.bottom_right, 0, 0};
  }
  std::string title = title_.empty() || span < 5
                          ? std::string()
                          : " " + fit_columns(title_, span - 4, glyphs_.ellipsis) + " ";
  std::size_t title_columns = text_columns(title);
  std::size_t before = (span - title_columns) / 2;
  std::size_t after = span - title_columns - before;
  return {glyphs_.top_left + repeat(glyphs_.horizontal, before) + title +
              repeat(glyphs_.horizontal, after) + glyphs_.top_right,
          0, 0};
}

StyledLine ListDialog::row_line(const Layout& layout, std::size_t row) const {
  std::string mark;
  if (mode_ == ListMode::kRadio) {
    mark = row == highlighted_ ? "(*)" : "( )";
  } else {
    mark = ticked_[row] ? "[X]" : "[ ]";
  }
  // Four columns go to the three-character mark and its blank.
  std::size_t label_room = layout.inner > 4 ? layout.inner - 4 : 0;
  std::string content = mark + " " + fit_columns(rows_[row].label, label_room, glyphs_.ellipsis);
  return boxed(layout, content, focus_ == ListFocus::kList && row == highlighted_);
}

StyledLine ListDialog::hint_line(const Layout& layout) const {
  std::size_t above = top_;
  // Counts the rows after the window; min stops it wrapping when the window runs past the end.
  // With 30 rows, top 5 and 17 visible, the hint reports 5 above and 8 below.
  std::size_t below = rows_.size() - std::min(rows_.size(), top_ + layout.list_rows);
  std::string hint;
  if (above > 0) hint = glyphs_.up + " " + std::to_string(above) + " more";
  if (below > 0) {
    if (!hint.empty()) hint += glyphs_.separator;
    hint += glyphs_.down + " " + std::to_string(below) + " more";
  }
  return boxed(layout, hint, false);
}

StyledLine ListDialog::buttons_line(const Layout& layout) const {
  std::string ok(kOk);
  std::size_t gap = kButtonGap;
  // Shrinks in steps: first a gap of 1, then the short OK. At width 12 (inner 8), "<Ok> <Cancel>"
  // needs 13, so boxed() cuts Cancel with the ellipsis.
  if (ok.size() + gap + kCancel.size() > layout.inner) {
    gap = 1;
    if (ok.size() + gap + kCancel.size() > layout.inner) ok = std::string(kShortOk);
  }
  std::size_t used = ok.size() + gap + kCancel.size();
  std::size_t indent = layout.inner > used ? (layout.inner - used) / 2 : 0;
  std::string content =
      std::string(indent, ' ') + ok + std::string(gap, ' ') + std::string(kCancel);
  StyledLine line = boxed(layout, content, false);
  if (focus_ != ListFocus::kList) {
    // Offsets are bytes; the indent and the buttons are ASCII, and mark_begin already skips the
    // border glyph's bytes.
    std::size_t start = line.mark_begin + indent + (focus_ == ListFocus::kOk ? 0 : ok.size() + gap);
    std::size_t length = focus_ == ListFocus::kOk ? ok.size() : kCancel.size();
    // On a screen too narrow for both buttons, the cut one is not marked.
    if (start + length <= line.mark_begin + layout.inner &&
        line.text.compare(start, length, focus_ == ListFocus::kOk ? ok : kCancel) == 0) {
      // In the width-12 case, Cancel would start 5 bytes into the content and run 8, past the 8
      // inner columns, so the line keeps the empty mark from boxed().
      line.mark_begin = start;
      line.mark_end = start + length;
    }
  }
  return line;
}

StyledLine ListDialog::help_line(const Layout& layout) const {
  std::string help;
  for (const std::string& item : help_items()) {
    // Items are added whole until the next one would overflow; later items are dropped rather than
    // cut mid-word.
    std::string candidate = help.empty() ? item : help + glyphs_.separator + item;
    if (text_columns(candidate) > layout.inner) break;
    help = candidate;
  }
  return boxed(layout, help, false);
}

DialogView ListDialog::render() const {
  Layout layout = this->layout();
  DialogView view;
  if (layout.too_small) {
    // A zero-sized screen yields an empty view. Otherwise the message is cut plainly to the width
    // and shown as a single line.
    if (screen_width_ == 0 || screen_height_ == 0) return view;
    std::string message = fit_columns("Terminal too small", screen_width_, "");
    view.width = text_columns(message);
    view.lines.push_back({message, 0, 0});
    return view;
  }
  view.width = layout.width;
  view.lines.push_back(border_line(layout, true));
  for (const std::string& text_line : layout.text_lines) {
    view.lines.push_back(boxed(layout, text_line, false));
  }
  // Only the window starting at top_ is drawn; the bound on rows_.size() guards the last page.
  for (std::size_t row = top_; row < top_ + layout.list_rows && row < rows_.size(); ++row) {
    view.lines.push_back(row_line(layout, row));
  }
  // These optional lines match the ones counted in layout(), which keeps the box within the screen
  // height.
  if (layout.hint) view.lines.push_back(hint_line(layout));
  if (layout.spacer) view.lines.push_back(boxed(layout, "", false));
  view.lines.push_back(buttons_line(layout));
  if (layout.help) view.lines.push_back(help_line(layout));
  view.lines.push_back(border_line(layout, false));
  return view;
}

}  // namespace pctl::ui
