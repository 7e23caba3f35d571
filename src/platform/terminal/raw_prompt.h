#pragma once

// The line prompt on a real terminal: raw mode on standard input, the editor's line redrawn with
// ANSI sequences, the completion menu on the line below.

#include <string>

#include "platform/terminal/tty.h"
#include "ui/line_editor.h"

namespace pctl {

/// The bytes that redraw the prompt line from |view|, wherever on that line the cursor is:
/// back to its start, clear it and what is below, the prompt and text (a placeholder dim), the
/// menu on the next line (the highlighted item in reverse video), then the cursor to its column.
/// The cursor is hidden while drawing.
std::string prompt_frame(const ui::LineView& view);

struct PromptResult {
  ui::EditOutcome outcome = ui::EditOutcome::kEndOfInput;  // end of input also when stdin closes
  std::string text;
};

/// Runs |editor| on the terminal on standard input, drawing on |out|, until Enter, Ctrl-C,
/// Ctrl-D on an empty line or the end of input. Leaves the final line (without the menu) in
/// place, the cursor at the start of the next line, the cursor shown and the terminal settings
/// as they were, also when an exception passes through.
PromptResult run_prompt(ui::LineEditor& editor, TtyOutput& out, const std::string& ellipsis);

}  // namespace pctl
