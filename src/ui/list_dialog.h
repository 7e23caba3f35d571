#pragma once

// The dialog behind radio lists and checkbox lists.

#include <cstddef>
#include <string>
#include <vector>

#include "ui/choice.h"
#include "ui/keys.h"

namespace pctl::ui {

enum class ListMode { kRadio, kCheckbox };
enum class ListFocus { kList, kOk, kCancel };
enum class DialogOutcome { kOpen, kAccepted, kCancelled, kInterrupted };

/// The characters a dialog is drawn with: box drawing and arrows on a UTF-8 terminal, plain
/// ASCII elsewhere.
struct Glyphs {
  std::string top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
  std::string ellipsis, up, down, up_down, separator;

  static const Glyphs& unicode();
  static const Glyphs& ascii();
};

/// One line of a dialog, with the part drawn in reverse video (the highlighted row while the
/// list has the focus, or the focused button).
struct StyledLine {
  std::string text;
  std::size_t mark_begin = 0;  // byte range of |text|; empty when nothing is marked
  std::size_t mark_end = 0;

  std::string marked() const { return text.substr(mark_begin, mark_end - mark_begin); }
};

/// The dialog as drawn: lines of |width| columns each, to be centred on the screen.
struct DialogView {
  std::size_t width = 0;
  std::vector<StyledLine> lines;
};

/// A list of rows in a box with OK and Cancel buttons, in one of two modes. Radio: the
/// highlighted row is the choice, shown "(*)". Checkbox: Space ticks and unticks the highlighted
/// row, shown "[X]"; OK gives the ticked rows, possibly none.
///
/// Keys: Up/Down (k/j), PageUp/PageDown, Home/End move the highlight (and the focus back to the
/// list); Tab and Shift-Tab move the focus list -> OK -> Cancel -> list, Left/Right between the
/// buttons; Enter presses the focused button (on the list: OK); Space ticks, or presses a
/// focused button; Esc cancels; Ctrl-C interrupts.
///
/// The dialog fits itself to the screen size given to resize(): it scrolls the rows that do not
/// fit, keeping the highlight in view, and gives up the spacing, the help line and then the text
/// on a short screen.
class ListDialog {
 public:
  ListDialog(ListMode mode, std::string title, std::string text, std::vector<Choice> rows,
             std::size_t initial = 0, const Glyphs& glyphs = Glyphs::unicode());

  /// Sets the screen size (80x24 until called).
  void resize(std::size_t width, std::size_t height);

  DialogOutcome on_key(const Key& key);

  DialogView render() const;

  std::size_t highlighted() const { return highlighted_; }
  ListFocus focus() const { return focus_; }
  /// The first row in view.
  std::size_t first_visible() const { return top_; }
  /// The value of the highlighted row; "" when there are no rows.
  std::string highlighted_value() const;
  /// The values of the ticked rows, in row order.
  std::vector<std::string> ticked_values() const;

 private:
  struct Layout {
    bool too_small = false;
    std::size_t width = 0;  // of the box
    std::size_t inner = 0;  // columns inside the border and its padding
    std::vector<std::string> text_lines;
    std::size_t list_rows = 0;
    bool hint = false;  // the scroll hint under the rows
    bool spacer = false;
    bool help = false;
  };

  Layout layout() const;
  void move_to(std::ptrdiff_t row);
  void keep_highlight_in_view();
  DialogOutcome press(ListFocus button);

  std::vector<std::string> help_items() const;
  StyledLine boxed(const Layout& layout, const std::string& content, bool mark) const;
  StyledLine row_line(const Layout& layout, std::size_t row) const;
  StyledLine hint_line(const Layout& layout) const;
  StyledLine buttons_line(const Layout& layout) const;
  StyledLine help_line(const Layout& layout) const;
  StyledLine border_line(const Layout& layout, bool top) const;

  ListMode mode_;
  std::string title_;
  std::string text_;
  std::vector<Choice> rows_;
  Glyphs glyphs_;
  std::vector<bool> ticked_;
  std::size_t highlighted_ = 0;
  std::size_t top_ = 0;
  ListFocus focus_ = ListFocus::kList;
  std::size_t screen_width_ = 80;
  std::size_t screen_height_ = 24;
};

}  // namespace pctl::ui
