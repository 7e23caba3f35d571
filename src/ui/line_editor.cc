/*
 * Implements the one-line editor, which keeps its text as UTF-32 with a cursor index. on_key
 * applies each decoded key. Tab and Shift-Tab go through complete, which stores a snapshot of the
 * matches in cycle_ and rotates through it; any other key drops that snapshot. render lays the
 * state out for one terminal width: it shortens the prompt, scrolls a window over the text so the
 * cursor shows, and asks menu_items for a completion row that fits. The constructor makes the
 * prompt, placeholder and completions printable once, and on_key does the same to typed and pasted
 * text.
 */
#include "ui/line_editor.h"

#include <algorithm>

#include "ui/text_measure.h"
#include "util/text.h"
#include "util/utf8.h"

namespace pctl::ui {
namespace {

// Only spaces and tabs end a word, so punctuation stays part of it.
bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

bool starts_with_ignoring_case(const std::u32string& text, const std::u32string& prefix) {
  // An empty prefix matches every text, so an empty word matches every completion.
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold_case(text[i]) != fold_case(prefix[i])) return false;
  }
  return true;
}

/// The columns each character takes.
std::vector<std::size_t> columns_of(const std::u32string& text) {
  std::vector<std::size_t> columns;
  columns.reserve(text.size());
  for (char32_t c : text) columns.push_back(char_columns(c));
  return columns;
}

// Sums the half-open range [from, to); |to| must not pass columns.size().
std::size_t sum(const std::vector<std::size_t>& columns, std::size_t from, std::size_t to) {
  std::size_t total = 0;
  for (std::size_t i = from; i < to; ++i) total += columns[i];
  return total;
}

}  // namespace

LineEditor::LineEditor(std::string prompt, std::string placeholder,
                       std::vector<std::string> completions, bool masked)
    : prompt_(printable_text(prompt)),
      placeholder_(printable_text(placeholder)),
      completions_(std::move(completions)),
      masked_(masked) {
  // Completion words may come from a server: what they show and insert is free of controls.
  for (std::string& completion : completions_) completion = printable_text(completion);
}

std::string LineEditor::text() const { return utf8_encode(text_); }

std::size_t LineEditor::word_start() const {
  // Example: for "get po" with the cursor at 6, the scan stops after the blank and returns 4; with
  // a blank just before the cursor it returns the cursor itself.
  std::size_t start = cursor_;
  while (start > 0 && !is_blank(text_[start - 1])) --start;
  return start;
}

std::vector<std::string> LineEditor::matches() const {
  std::vector<std::string> found;
  if (masked_) return found;
  // Only the part of the word before the cursor counts; characters after the cursor play no part.
  std::u32string word = text_.substr(word_start(), cursor_ - word_start());
  for (const std::string& completion : completions_) {
    if (!starts_with_ignoring_case(utf8_decode(completion), word)) continue;
    // A completion listed twice shows once, at its first position.
    if (std::find(found.begin(), found.end(), completion) == found.end()) {
      found.push_back(completion);
    }
  }
  return found;
}

void LineEditor::insert(const std::u32string& characters) {
  text_.insert(cursor_, characters);
  cursor_ += characters.size();
}

void LineEditor::complete(bool forward) {
  if (masked_) return;
  if (!cycle_) {
    std::vector<std::string> found = matches();
    if (found.empty()) return;
    // The match list is frozen here, so later Tabs rotate through it instead of matching again
    // against the word just inserted. Tab starts at the first match and Shift-Tab at the last.
    cycle_ = Cycle{found, forward ? 0 : found.size() - 1};
  } else {
    std::size_t count = cycle_->matches.size();
    // Example: with 3 matches at index 0, Shift-Tab gives (0 + 3 - 1) % 3 = 2, so the cycle wraps
    // to the last match.
    cycle_->index = forward ? (cycle_->index + 1) % count : (cycle_->index + count - 1) % count;
  }
  std::size_t start = word_start();
  // Only the word before the cursor is replaced; text after the cursor stays.
  text_.erase(start, cursor_ - start);
  cursor_ = start;
  insert(utf8_decode(cycle_->matches[cycle_->index]));
}

EditOutcome LineEditor::on_key(const Key& key) {
  if (key.code == KeyCode::kTab || key.code == KeyCode::kShiftTab) {
    complete(key.code == KeyCode::kTab);
    return EditOutcome::kEditing;
  }
  // Any key other than Tab or Shift-Tab ends the cycle, so the next Tab matches afresh against the
  // current word.
  cycle_.reset();
  switch (key.code) {
    case KeyCode::kCharacter:
    case KeyCode::kPaste:
      insert(utf8_decode(printable_text(key.text)));
      break;
    case KeyCode::kEnter:
      return EditOutcome::kAccepted;
    case KeyCode::kCtrlC:
      return EditOutcome::kInterrupted;
    case KeyCode::kCtrlD:
      // On a non-empty line, Ctrl-D deletes the character under the cursor like Delete, and does
      // nothing at the end of the line.
      if (text_.empty()) return EditOutcome::kEndOfInput;
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case KeyCode::kBackspace:
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      break;
    case KeyCode::kDelete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case KeyCode::kLeft:
      if (cursor_ > 0) --cursor_;
      break;
    case KeyCode::kRight:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case KeyCode::kHome:
    case KeyCode::kCtrlA:
      cursor_ = 0;
      break;
    case KeyCode::kEnd:
    case KeyCode::kCtrlE:
      cursor_ = text_.size();
      break;
    case KeyCode::kCtrlU:
      // Deletes from the line start up to the cursor and keeps the rest.
      text_.erase(0, cursor_);
      cursor_ = 0;
      break;
    default:
      break;
  }
  return EditOutcome::kEditing;
}

std::vector<MenuItem> LineEditor::menu_items(std::size_t room, const std::string& ellipsis) const {
  std::vector<std::string> items;
  std::optional<std::size_t> highlighted;
  if (cycle_) {
    items = cycle_->matches;
    highlighted = cycle_->index;
  } else {
    // While cycling, the menu is the frozen list with the current match highlighted; otherwise it
    // shows the live matches with none highlighted.
    if (cursor_ == word_start()) return {};  // no word typed yet: the placeholder speaks
    items = matches();
    std::string word = utf8_encode(text_.substr(word_start(), cursor_ - word_start()));
    // A single match exactly equal to the typed word, case included, offers nothing new.
    if (items.size() == 1 && items[0] == word) return {};  // nothing left to offer
  }
  if (items.empty()) return {};

  // Each item takes a blank and its text. The window starts early enough for the highlighted
  // item to show; an ellipsis item stands for the ones left out on either side.
  const std::size_t more = 1 + text_columns(ellipsis);
  std::vector<std::size_t> widths;
  for (const std::string& item : items) widths.push_back(1 + text_columns(item));
  // Without a highlight the window starts at item 0. Otherwise first moves right until items
  // first..last and their ellipses fit. Example: widths 6, 6, 6, room 14, a one-column ellipsis
  // (more = 2), highlight 2. first = 0 needs 18 columns, which is too many; first = 1 needs 12 + 2
  // = 14 and fits.
  std::size_t last = highlighted.value_or(0);
  std::size_t first = 0;
  while (first < last) {
    std::size_t needed = sum(widths, first, last + 1) + (first > 0 ? more : 0) +
                         (last + 1 < items.size() ? more : 0);
    if (needed <= room) break;
    ++first;
  }
  std::vector<MenuItem> menu;
  std::size_t used = 0;
  // The leading ellipsis is left out when even it does not fit.
  if (first > 0 && more <= room) {
    menu.push_back({ellipsis, false});
    used += more;
  }
  for (std::size_t i = first; i < items.size(); ++i) {
    std::size_t reserve = i + 1 == items.size() ? 0 : more;  // for an ellipsis after it
    if (used + widths[i] + reserve <= room) {
      menu.push_back({items[i], highlighted == i});
      used += widths[i];
      continue;
    }
    // The previous item reserved room for this ellipsis, so it always fits.
    if (i != first) {
      menu.push_back({ellipsis, false});  // its room was reserved
      break;
    }
    // Even the first item is too wide: it is cut, if a column of it fits at all.
    if (used + 2 + reserve > room) break;
    menu.push_back({fit_columns(items[i], room - used - 1 - reserve, ellipsis), highlighted == i});
    used += 1 + text_columns(menu.back().text);
  }
  return menu;
}

LineView LineEditor::render(std::size_t width, bool with_menu, const std::string& ellipsis) const {
  // A width of 0 or 1 counts as 2, so at least one column is usable; a width of 80 gives 79.
  const std::size_t usable = std::max<std::size_t>(width, 2) - 1;  // the last column stays free
  const std::size_t ellipsis_columns = text_columns(ellipsis);
  LineView view;

  // The prompt gives way when it would leave the input fewer than 8 columns.
  std::size_t keep_for_input = std::min<std::size_t>(usable, 8);
  // Example: with 20 usable columns, a 15-column prompt would leave fewer than 8, so it is cut to
  // 12. Below 8 usable columns, the prompt is cut to nothing.
  view.prompt = text_columns(prompt_) + keep_for_input > usable
                    ? fit_columns(prompt_, usable - keep_for_input, ellipsis)
                    : prompt_;
  const std::size_t prompt_columns = text_columns(view.prompt);
  const std::size_t room = usable - prompt_columns;
  view.cursor_column = prompt_columns;

  if (text_.empty()) {
    view.text = fit_columns(placeholder_, room, ellipsis);
    // The line is marked as placeholder only when some of the placeholder fits.
    view.placeholder = !view.text.empty();
  } else {
    std::u32string shown = masked_ ? std::u32string(text_.size(), U'*') : text_;
    std::vector<std::size_t> columns = columns_of(shown);
    const std::size_t count = shown.size();
    // The visible window [first, end): the earliest start that keeps the cursor in view, with
    // an ellipsis for each cut side.
    std::size_t first = 0;
    std::size_t end = count;
    // Tries each start from 0 to the cursor: it fills the window greedily, then drops characters
    // until a trailing ellipsis fits whenever the text is cut. It stops at the first start whose
    // window holds the cursor, or whose window reaches the end of the text, as it does for a
    // cursor at the end.
    for (first = 0; first <= cursor_; ++first) {
      std::size_t lead = first > 0 ? ellipsis_columns : 0;
      std::size_t space = room > lead ? room - lead : 0;
      std::size_t used = 0;
      end = first;
      while (end < count && used + columns[end] <= space) used += columns[end++];
      while (end < count && end > first && used + ellipsis_columns > space) used -= columns[--end];
      if (cursor_ < end || end == count) break;
    }
    // If no start broke the loop, first ends at cursor_ + 1, and this brings it back to the
    // cursor.
    first = std::min(first, cursor_);
    std::string lead = first > 0 ? ellipsis : "";
    std::string tail = end < count ? ellipsis : "";
    view.text = lead + utf8_encode(shown.substr(first, end - first)) + tail;
    view.cursor_column += text_columns(lead) + sum(columns, first, cursor_);
    // A few columns cannot hold the ellipses and a wide character: cut whatever shows.
    view.text = fit_columns(view.text, room, "");
    // Keeps the cursor inside the line once the text has been cut.
    view.cursor_column = std::min(view.cursor_column, prompt_columns + room);
  }
  // The menu goes on its own line below, so it gets all usable columns, not just the room after
  // the prompt.
  if (with_menu && !masked_) view.menu = menu_items(usable, ellipsis);
  return view;
}

}  // namespace pctl::ui
