#pragma once

// The line editor behind text prompts and masked secret prompts.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/keys.h"

namespace pctl::ui {

enum class EditOutcome {
  kEditing,      // the key was handled (or ignored); keep reading
  kAccepted,     // Enter: text() is the answer
  kInterrupted,  // Ctrl-C
  kEndOfInput,   // Ctrl-D on an empty line
};

struct MenuItem {
  std::string text;
  bool highlighted = false;
};

/// What the prompt line looks like at a given width. The line never fills the last column, so a
/// terminal never wraps it.
struct LineView {
  std::string prompt;             // the prompt, cut when it leaves too little room
  std::string text;               // the part of the input that shows (stars when masked)
  bool placeholder = false;       // text is the placeholder, to be drawn dim
  std::size_t cursor_column = 0;  // where the cursor stands, counted from the line's start
  std::vector<MenuItem> menu;     // the completion menu for the line below; empty: no menu

  std::string line() const { return prompt + text; }
};

/// A one-line editor: UTF-8 text with a cursor that moves by character, a placeholder shown
/// while the line is empty, and completion of the word before the cursor. A completion matches
/// when it begins with that word, ignoring case. The matches show as a menu while typing; Tab
/// replaces the word with the first match and each further Tab (Shift-Tab: backwards) with the
/// next, cycling. A masked editor shows one '*' per character and offers no completion.
class LineEditor {
 public:
  LineEditor(std::string prompt, std::string placeholder, std::vector<std::string> completions,
             bool masked = false);

  EditOutcome on_key(const Key& key);

  /// The text typed, as typed (not trimmed).
  std::string text() const;
  /// The cursor position in characters.
  std::size_t cursor() const { return cursor_; }

  /// The completions that match the word before the cursor: the menu items.
  std::vector<std::string> matches() const;

  /// The line laid out for a terminal |width| columns wide; |with_menu| false leaves the menu
  /// out (the final look of an answered prompt). |ellipsis| marks text cut at either end.
  LineView render(std::size_t width, bool with_menu = true,
                  const std::string& ellipsis = "\u2026") const;

 private:
  struct Cycle {
    std::vector<std::string> matches;
    std::size_t index = 0;
  };

  std::size_t word_start() const;
  void insert(const std::u32string& characters);
  void complete(bool forward);
  std::vector<MenuItem> menu_items(std::size_t room, const std::string& ellipsis) const;

  std::string prompt_;
  std::string placeholder_;
  std::vector<std::string> completions_;
  bool masked_;
  std::u32string text_;
  std::size_t cursor_ = 0;
  std::optional<Cycle> cycle_;  // set while Tab cycles through the matches
};

}  // namespace pctl::ui
