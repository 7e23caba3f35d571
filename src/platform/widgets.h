#pragma once

// The terminal widgets: pure state machines fed keys, each rendering to plain text that the
// terminal layer draws. Nothing here reads or writes a terminal or a clock.

#include "platform/widgets_keys.h"         // IWYU pragma: export
#include "platform/widgets_line_editor.h"  // IWYU pragma: export
#include "platform/widgets_list_dialog.h"  // IWYU pragma: export
#include "platform/widgets_text.h"         // IWYU pragma: export
