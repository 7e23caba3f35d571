#include "platform/terminal/raw_prompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/keys.h"

namespace pctl {
namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";

}  // namespace

std::string prompt_frame(const ui::LineView& view) {
  std::string frame = std::string(kHideCursor) + "\r\x1b[J" + view.prompt;
  frame += view.placeholder ? "\x1b[2m" + view.text + "\x1b[22m" : view.text;
  if (!view.menu.empty()) {
    frame += "\r\n";
    for (const ui::MenuItem& item : view.menu) {
      frame += " ";
      frame += item.highlighted ? "\x1b[7m" + item.text + "\x1b[27m" : item.text;
    }
    frame += "\x1b[A";  // back up: after a scroll at the bottom too
  }
  frame += "\r";
  if (view.cursor_column > 0) frame += "\x1b[" + std::to_string(view.cursor_column) + "C";
  return frame + kShowCursor;
}

PromptResult run_prompt(ui::LineEditor& editor, TtyOutput& out, const std::string& ellipsis) {
  using SteadyClock = std::chrono::steady_clock;
  RawMode raw(STDIN_FILENO);
  CursorShown cursor_shown(out);
  BracketedPaste bracketed_paste(out);
  std::string ahead = take_typed_ahead();  // read before the terminal, one byte at a time
  std::size_t ahead_used = 0;
  char last_byte = 0;
  ResizeSignal resized;
  ui::KeyDecoder decoder;
  std::size_t width = terminal_width(STDIN_FILENO);
  auto draw = [&](bool with_menu) {
    out.write(prompt_frame(editor.render(width, with_menu, ellipsis)));
  };

  auto finish = [&](ui::EditOutcome outcome) {
    draw(false);
    out.write("\r\n");
    // Last, just before raw mode ends: what is typed while the line is drawn is kept too, and
    // does not reach a cooked reader as raw bytes.
    put_back_typed_ahead(std::string_view(ahead).substr(ahead_used));
    keep_typed_ahead(STDIN_FILENO, outcome == ui::EditOutcome::kAccepted && last_byte == '\r');
    return PromptResult{outcome, editor.text()};
  };

  draw(true);
  while (true) {
    std::vector<ui::Key> keys;
    if (ahead_used < ahead.size()) {
      last_byte = ahead[ahead_used++];
      keys = decoder.feed(std::string_view(&last_byte, 1));
    } else {
      std::optional<std::chrono::milliseconds> limit = decoder.wait_limit();
      pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {resized.fd(), POLLIN, 0}};
      SteadyClock::time_point before = SteadyClock::now();
      int ready =
          ::poll(watched, resized.fd() >= 0 ? 2 : 1, limit ? static_cast<int>(limit->count()) : -1);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && watched[0].revents != 0) {
        // One byte at a time, so what follows Enter is left for the next reader.
        char byte = 0;
        ssize_t count = ::read(STDIN_FILENO, &byte, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;  // the terminal closed
        last_byte = byte;
        keys = decoder.feed(std::string_view(&byte, 1));
      } else {
        auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - before);
        keys = decoder.elapse(quiet);
      }
    }
    for (const ui::Key& key : keys) {
      ui::EditOutcome outcome = editor.on_key(key);
      if (outcome != ui::EditOutcome::kEditing) return finish(outcome);
    }
    if (resized.take()) width = terminal_width(STDIN_FILENO);
    // A paste is drawn once, at its end.
    if (ahead_used == ahead.size() && !input_waiting(STDIN_FILENO)) draw(true);
  }
  return finish(ui::EditOutcome::kEndOfInput);
}

}  // namespace pctl
