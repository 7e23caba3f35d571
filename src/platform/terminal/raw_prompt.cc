#include "platform/terminal/raw_prompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/keys.h"

namespace pctl {
namespace {

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";

/// True when another byte can be read from |fd| at once (so drawing can wait for it).
bool input_waiting(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

}  // namespace

std::string prompt_frame(const tui::LineView& view) {
  std::string frame = std::string(kHideCursor) + "\r\x1b[J" + view.prompt;
  frame += view.placeholder ? "\x1b[2m" + view.text + "\x1b[22m" : view.text;
  if (!view.menu.empty()) {
    frame += "\r\n";
    for (const tui::MenuItem& item : view.menu) {
      frame += " ";
      frame += item.highlighted ? "\x1b[7m" + item.text + "\x1b[27m" : item.text;
    }
    frame += "\x1b[A";  // back up: after a scroll at the bottom too
  }
  frame += "\r";
  if (view.cursor_column > 0) frame += "\x1b[" + std::to_string(view.cursor_column) + "C";
  return frame + kShowCursor;
}

PromptResult run_prompt(tui::LineEditor& editor, TtyOutput& out, const std::string& ellipsis) {
  using Clock = std::chrono::steady_clock;
  RawMode raw(STDIN_FILENO);
  CursorShown cursor_shown(out);
  BracketedPaste bracketed_paste(out);
  bool drop_line_feed = take_line_feed_to_drop();
  char last_byte = 0;
  ResizeSignal resized;
  tui::KeyDecoder decoder;
  std::size_t width = terminal_width(STDIN_FILENO);
  auto draw = [&](bool with_menu) {
    out.write(prompt_frame(editor.render(width, with_menu, ellipsis)));
  };

  auto finish = [&](tui::EditOutcome outcome) {
    note_enter_by_carriage_return(outcome == tui::EditOutcome::kAccepted && last_byte == '\r');
    draw(false);
    out.write("\r\n");
    return PromptResult{outcome, editor.text()};
  };

  draw(true);
  while (true) {
    std::optional<std::chrono::milliseconds> limit = decoder.wait_limit();
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {resized.fd(), POLLIN, 0}};
    Clock::time_point before = Clock::now();
    int ready =
        ::poll(watched, resized.fd() >= 0 ? 2 : 1, limit ? static_cast<int>(limit->count()) : -1);
    if (ready < 0 && errno != EINTR) break;
    std::vector<tui::Key> keys;
    if (ready > 0 && watched[0].revents != 0) {
      // One byte at a time, so nothing typed after Enter is taken from the next reader.
      char byte = 0;
      ssize_t count = ::read(STDIN_FILENO, &byte, 1);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) break;  // the terminal closed
      // The LF of a CR LF whose CR ended the previous prompt is not a second Enter.
      if (std::exchange(drop_line_feed, false) && byte == '\n') continue;
      last_byte = byte;
      keys = decoder.feed(std::string_view(&byte, 1));
    } else {
      auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
      keys = decoder.elapse(quiet);
    }
    for (const tui::Key& key : keys) {
      tui::EditOutcome outcome = editor.on_key(key);
      if (outcome != tui::EditOutcome::kEditing) return finish(outcome);
    }
    if (resized.take()) width = terminal_width(STDIN_FILENO);
    if (!input_waiting(STDIN_FILENO)) draw(true);  // a paste is drawn once, at its end
  }
  return finish(tui::EditOutcome::kEndOfInput);
}

}  // namespace pctl
