#pragma once

// The terminal widgets: pure state machines fed keys, each rendering to plain text that the
// terminal layer draws. Nothing here reads or writes a terminal or a clock.

#include "ui/keys.h"          // IWYU pragma: export
#include "ui/line_editor.h"   // IWYU pragma: export
#include "ui/list_dialog.h"   // IWYU pragma: export
#include "ui/text_measure.h"  // IWYU pragma: export
