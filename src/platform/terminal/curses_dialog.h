#pragma once

// The list dialogs on a real terminal, drawn with ncursesw.

#include "ui/list_dialog.h"

namespace pctl {

/// Runs |dialog| full-screen with ncursesw until it is answered: input from standard input,
/// drawing on |output_fd| (a terminal). The dialog box is centred and follows the window size.
/// The screen and the terminal settings are restored on every way out, exceptions included.
/// Ends as cancelled when the terminal goes away. Throws std::runtime_error when the terminal
/// type ($TERM) is unknown.
ui::DialogOutcome run_dialog(ui::ListDialog& dialog, int output_fd);

}  // namespace pctl
